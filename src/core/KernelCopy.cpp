#include "KernelCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <vector>

#include "GCISO.h"
#include "ImageIo.h"
#include "WriteSeam.h"

namespace vesper {

namespace {

// Errors with which the kernel refuses a pair of files for copy_file_range as a whole.
bool KernelRefuses(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// Copies with copy_file_range: the kernel moves the bytes from one file's pages to the
// other's without passing them through our buffers, as cp does. Neither file's offset is used
// or moved. nullopt when the kernel refuses the pair of files before the first byte (a pipe or
// device, another file system on older kernels): the caller then copies block by block.
// intoImage: to is an image, so each copy passes the write seam first.
std::optional<TransferResult> KernelCopy(int from, int to, std::int64_t offset, std::int64_t length,
                                         const TransferProgress& progress, std::int64_t outOffset = 0,
                                         bool intoImage = false) {
  constexpr std::int64_t kChunk = std::int64_t{8} << 20;  // progress and cancel checks in between
  loff_t fromOffset = offset;
  loff_t toOffset = outOffset;
  TransferResult result;
  while (result.bytesWritten < length) {
    const auto want = static_cast<std::size_t>(std::min(length - result.bytesWritten, kChunk));
    if (intoImage) BeforeImageWrite();
    const ssize_t n = ::copy_file_range(from, &fromOffset, to, &toOffset, want, 0);
    if (n < 0 && errno == EINTR) continue;  // a signal came first; nothing was copied
    if (n < 0) {
      if (result.bytesWritten == 0 && KernelRefuses(errno)) return std::nullopt;
      result.writeFailed = true;
      result.error = errno;
      break;
    }
    if (n == 0) {  // the source ended early
      result.readShort = true;
      break;
    }
    result.bytesWritten += n;
    if (progress && !progress(result.bytesWritten)) {
      result.cancelled = true;
      break;
    }
  }
  return result;
}

}  // namespace

TransferResult CopyOutOfImage(std::FILE* image, std::FILE* out, std::int32_t offset, std::int32_t length,
                              const TransferProgress& progress) {
  struct stat st {};
  if (offset < 0 || length < 0 || fstat(fileno(image), &st) != 0) return CopyOut(image, out, offset, length, progress);
  const std::int64_t available = std::max<std::int64_t>(0, st.st_size - offset);
  const bool pastTheEnd = length > available;
  const auto copied = static_cast<std::int32_t>(std::min<std::int64_t>(length, available));
  std::optional<TransferResult> result;
  if (const ImageIo from(image), to(out); from.Sync() && to.Sync()) {
    result = KernelCopy(from.Descriptor(), to.Descriptor(), offset, copied, progress);
  }
  if (!result) result = CopyOut(image, out, offset, copied, progress);
  if (pastTheEnd) result->readShort = true;
  return *result;
}

TransferResult CopyOutOfDisc(GCISO& iso, std::FILE* out, std::int32_t offset, std::int32_t length,
                             const TransferProgress& progress) {
  TransferResult result;
  if (offset < 0 || length < 0) {
    result.refused = true;
    return result;
  }
  DiscReader& disc = *iso.Disc();
  const std::uint64_t end = std::min<std::uint64_t>(disc.Size(), std::uint64_t(offset) + std::uint64_t(length));
  const bool pastTheEnd = end < std::uint64_t(offset) + std::uint64_t(length);
  // A plain image's bytes move inside the kernel where it allows.
  if (const int fd = disc.PlainDescriptor(); fd >= 0 && std::fflush(out) == 0) {
    const std::int64_t copied = end > std::uint64_t(offset) ? static_cast<std::int64_t>(end - std::uint64_t(offset)) : 0;
    if (std::optional<TransferResult> kernel = KernelCopy(fd, fileno(out), offset, copied, progress)) {
      if (pastTheEnd) kernel->readShort = true;
      return *kernel;
    }
  }
  if (fseeko(out, 0, SEEK_SET) != 0) {
    result.writeFailed = true;
    return result;
  }
  result.readShort = pastTheEnd;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  for (std::uint64_t at = std::uint64_t(offset); at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    const std::span<unsigned char> block(buffer.data(), want);
    if (disc.ReadAt(at, block) < want) result.readShort = true;
    if (std::fwrite(block.data(), 1, want, out) != want) {
      result.writeFailed = true;
      break;
    }
    at += want;
    result.bytesWritten += static_cast<std::int64_t>(want);
    if (progress && !progress(result.bytesWritten)) {
      result.cancelled = true;
      break;
    }
  }
  if (std::fflush(out) != 0) result.writeFailed = true;
  return result;
}

TransferResult CopyIntoImage(std::FILE* source, std::FILE* image, std::int64_t offset, std::int64_t length,
                             const TransferProgress& progress) {
  const ImageIo from(source);
  const ImageIo to(image);
  if (from.Sync() && to.Sync()) {
    if (std::optional<TransferResult> kernel = KernelCopy(from.Descriptor(), to.Descriptor(), 0, length, progress, offset, true)) {
      return *kernel;
    }
  }
  if (offset > INT32_MAX || length > INT32_MAX) return TransferResult{.refused = true};
  return CopyIn(source, image, static_cast<std::int32_t>(offset), static_cast<std::int32_t>(length), progress);
}

}  // namespace vesper
