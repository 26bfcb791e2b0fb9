#include "BlockTransfer.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "ImageIo.h"

namespace vesper {

namespace {

// Reads want bytes of a host file into buffer; what cannot be read becomes zero. False when it
// came up short.
bool ReadBlock(std::FILE* from, char* buffer, std::size_t want) {
  const std::size_t got = std::fread(buffer, 1, want, from);
  if (got == want) return true;
  std::memset(buffer + got, 0, want - got);
  std::clearerr(from);
  return false;
}

// Reads want bytes of the image at offset into buffer; the same rule.
bool ReadImageBlock(const ImageIo& image, std::int64_t offset, char* buffer, std::size_t want) {
  const IoResult r = image.ReadAt(offset, buffer, want);
  if (r.bytes == want) return true;
  std::memset(buffer + r.bytes, 0, want - r.bytes);
  return false;
}

// Runs step(image offset, block size, result) over the range, block by block. The image is
// read and written at its offsets through the seam, so its stream keeps its position.
template <typename Step>
TransferResult Transfer(std::FILE* written, std::int32_t offset, std::int32_t length, const TransferProgress& progress,
                        Step step) {
  TransferResult result;
  if (offset < 0 || length < 0) {
    result.refused = true;
    return result;
  }
  const std::int32_t blocks = length / kBlockSize;
  const std::int32_t rest = length - blocks * kBlockSize;
  std::int64_t at = offset;
  for (std::int32_t b = 0; b <= blocks; ++b) {
    const std::size_t size = b < blocks ? kBlockSize : static_cast<std::size_t>(rest);
    if (size == 0) break;
    if (!step(at, size, result)) break;
    at += static_cast<std::int64_t>(size);
    result.bytesWritten += static_cast<std::int64_t>(size);
    if (progress && !progress(result.bytesWritten)) {
      result.cancelled = true;
      break;
    }
  }
  // A full disk often shows only when the stream's buffer is written out.
  if (std::fflush(written) != 0) {
    result.writeFailed = true;
    if (result.error == 0) result.error = errno;
  }
  return result;
}

}  // namespace

TransferResult CopyOut(std::FILE* image, std::FILE* out, std::int32_t offset, std::int32_t length,
                       const TransferProgress& progress) {
  if (offset >= 0 && length >= 0 && fseeko(out, 0, SEEK_SET) != 0) {
    TransferResult r;
    r.writeFailed = true;
    return r;
  }
  const ImageIo io(image);
  std::array<char, kBlockSize> buffer;
  return Transfer(out, offset, length, progress, [&](std::int64_t at, std::size_t size, TransferResult& r) {
    if (!ReadImageBlock(io, at, buffer.data(), size)) r.readShort = true;
    if (std::fwrite(buffer.data(), size, 1, out) != 1) {
      r.writeFailed = true;
      return false;
    }
    return true;
  });
}

TransferResult CopyIn(std::FILE* source, std::FILE* image, std::int32_t offset, std::int32_t length,
                      const TransferProgress& progress) {
  if (offset >= 0 && length >= 0 && fseeko(source, 0, SEEK_SET) != 0) {
    TransferResult r;
    r.readShort = true;
    return r;
  }
  const ImageIo io(image);
  std::array<char, kBlockSize> buffer;
  return Transfer(image, offset, length, progress, [&](std::int64_t at, std::size_t size, TransferResult& r) {
    if (!ReadBlock(source, buffer.data(), size)) r.readShort = true;
    if (const IoResult w = io.WriteAt(at, buffer.data(), size); w.failed) {
      r.writeFailed = true;
      r.error = w.error;
      return false;
    }
    return true;
  });
}

TransferResult ZeroFill(std::FILE* image, std::int32_t offset, std::int32_t length,
                        const TransferProgress& progress) {
  const ImageIo io(image);
  std::array<char, kBlockSize> zeros{};
  return Transfer(image, offset, length, progress, [&](std::int64_t at, std::size_t size, TransferResult& r) {
    if (const IoResult w = io.WriteAt(at, zeros.data(), size); w.failed) {
      r.writeFailed = true;
      r.error = w.error;
      return false;
    }
    return true;
  });
}

}  // namespace vesper
