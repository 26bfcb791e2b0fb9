#include "commands/StructureWriter.h"

#include <unistd.h>

#include <cerrno>

#include <vector>

#include "core/WriteSeam.h"

namespace vesper::commands {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
int failAt = 0;  // the test seam: 0 off, else the writes left until the failing one

// True when this write is the one the test seam makes fail.
bool SeamFails() {
  if (failAt <= 0) return false;
  if (--failAt != 0) return false;
  errno = 0;  // a failure of the test's making has no reason of the system's
  return true;
}

std::int64_t FileSize(std::FILE* f) {
  std::fflush(f);
  const off_t end = lseek(fileno(f), 0, SEEK_END);
  return end < 0 ? 0 : end;
}

}  // namespace

void StructureWriter::FailWriteForTesting(int nth) { failAt = nth; }

StructureWriter::StructureWriter(GCISO& iso) : iso_(iso), originalSize_(FileSize(iso.GetFile())) {}

bool StructureWriter::Fail(Failure f) {
  failure_ = f;
  error_ = f == Failure::Write ? errno : 0;
  std::clearerr(iso_.GetFile());
  return false;
}

bool StructureWriter::Write(std::int64_t offset, std::string_view bytes) {
  std::FILE* f = iso_.GetFile();
  if (SeamFails() || offset < 0) return Fail(Failure::Write);
  BeforeImageWrite();
  PositionGuard guard(f);
  if (fseeko(f, offset, SEEK_SET) != 0) return Fail(Failure::Write);
  if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, f) != 1) return Fail(Failure::Write);
  return true;
}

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

bool StructureWriter::CopyWithin(std::int64_t from, std::int64_t length, std::int64_t to) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(length, kChunk)));
  for (std::int64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(length - done, kChunk));
    {
      PositionGuard guard(iso_.GetFile());
      iso_.ReadAt(from + done, buffer.data(), n);
    }
    if (!Write(to + done, std::string_view(buffer.data(), n))) return false;
    done += static_cast<std::int64_t>(n);
  }
  return true;
}

bool StructureWriter::Extend(std::int64_t size) {
  std::FILE* f = iso_.GetFile();
  if (FileSize(f) >= size) return true;
  if (SeamFails()) return Fail(Failure::Write);
  BeforeImageWrite();
  if (ftruncate(fileno(f), size) != 0) return Fail(Failure::Write);
  return true;
}

bool StructureWriter::Flush() {
  std::FILE* f = iso_.GetFile();
  if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) return Fail(Failure::Write);
  return true;
}

void StructureWriter::Abandon() {
  std::FILE* f = iso_.GetFile();
  std::fflush(f);
  std::clearerr(f);
  if (FileSize(f) > originalSize_ && ftruncate(fileno(f), originalSize_) == 0) fsync(fileno(f));
}

}  // namespace vesper::commands
