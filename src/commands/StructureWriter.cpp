/*
 * Carries out the writes of a structural change and remembers why one failed. Methods return false
 * on failure and leave the kind and system error in failure_ and error_ for the caller to report.
 * The image's size is noted at construction, so a writer must be made before the change begins;
 * Abandon later cuts the file back to it.
 */
#include "commands/StructureWriter.h"

#include <algorithm>
#include <vector>

namespace vesper::commands {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
int failAt = 0;  // the test seam: 0 off, else the writes left until the failing one

// True when this write is the one the test seam makes fail.
bool SeamFails() {
  // With failAt = 3, two writes pass and the third fails; the count is then 0 and the seam is off
  // again.
  if (failAt <= 0) return false;
  return --failAt == 0;
}

}  // namespace

void StructureWriter::FailWriteForTesting(int nth) { failAt = nth; }

StructureWriter::StructureWriter(const TrustedLayout& layout)
    : iso_(layout.Image()), writer_(layout.Writer()), originalSize_(std::max<std::int64_t>(0, writer_.Size())) {}

// Only a write failure takes the system's error; for a host failure the image writer's last error
// would be unrelated.
bool StructureWriter::Fail(Failure f) {
  failure_ = f;
  error_ = f == Failure::Write ? writer_.LastError() : 0;
  return false;
}

bool StructureWriter::Write(std::int64_t offset, std::string_view bytes) {
  if (SeamFails()) {
    failure_ = Failure::Write;
    error_ = 0;  // a failure of the test's making has no reason of the system's
    return false;
  }
  if (!writer_.WriteAt(offset, bytes)) return Fail(Failure::Write);
  return true;
}

// The host must hold exactly size bytes: ending early without a read error, or having a byte left
// over, counts as HostChanged. A 2.5 MiB file goes in chunks of 1, 1 and 0.5 MiB.
bool StructureWriter::CopyFromHost(std::FILE* host, std::int64_t size, std::int64_t offset,
                                   const std::function<void(std::int64_t)>& progress) {
  if (fseeko(host, 0, SEEK_SET) != 0) return Fail(Failure::HostRead);
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, kChunk)));
  for (std::int64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, kChunk));
    const std::size_t got = std::fread(buffer.data(), 1, n, host);
    if (got != n) return Fail(std::ferror(host) ? Failure::HostRead : Failure::HostChanged);
    if (!Write(offset + done, std::string_view(buffer.data(), n))) return false;
    done += static_cast<std::int64_t>(n);
    if (progress) progress(done);
  }
  if (std::fgetc(host) != EOF) return Fail(Failure::HostChanged);
  return true;
}

// Chunks are copied front to back, so beyond one chunk the target must not begin inside the source
// range.
bool StructureWriter::CopyWithin(std::int64_t from, std::int64_t length, std::int64_t to) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(length, kChunk)));
  for (std::int64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(length - done, kChunk));
    iso_.ReadAt(from + done, buffer.data(), n);
    if (!Write(to + done, std::string_view(buffer.data(), n))) return false;
    done += static_cast<std::int64_t>(n);
  }
  return true;
}

// Only grows: an image already long enough is left alone and uses up no count of the test seam.
bool StructureWriter::Extend(std::int64_t size) {
  if (writer_.Size() >= size) return true;
  if (SeamFails()) {
    failure_ = Failure::Write;
    error_ = 0;
    return false;
  }
  if (!writer_.Truncate(size)) return Fail(Failure::Write);
  return true;
}

bool StructureWriter::Flush() {
  if (!writer_.Flush()) return Fail(Failure::Write);
  return true;
}

void StructureWriter::Abandon() {
  // Bytes written inside the old size stay. failure_ and error_ are not touched, so the cause can
  // still be reported afterwards.
  if (writer_.Size() > originalSize_ && writer_.Truncate(originalSize_)) writer_.Flush();
}

}  // namespace vesper::commands
