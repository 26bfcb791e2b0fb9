#include "BlockTransfer.h"

#include <array>
#include <cstring>

#include "GCISO.h"
#include "WriteSeam.h"

namespace vesper {

namespace {

// Reads want bytes into buffer; what cannot be read becomes zero. False when it came up short.
bool ReadBlock(std::FILE* from, char* buffer, std::size_t want) {
  const std::size_t got = std::fread(buffer, 1, want, from);
  if (got == want) return true;
  std::memset(buffer + got, 0, want - got);
  std::clearerr(from);
  return false;
}

template <typename Step>
TransferResult Transfer(std::FILE* image, std::FILE* written, std::int32_t offset, std::int32_t length,
                        const TransferProgress& progress, Step step) {
  TransferResult result;
  if (offset < 0 || length < 0) {
    result.refused = true;
    return result;
  }
  const std::int32_t blocks = length / kBlockSize;
  const std::int32_t rest = length - blocks * kBlockSize;
  PositionGuard guard(image);
  if (fseeko(image, offset, SEEK_SET) != 0) {
    result.writeFailed = true;
    return result;
  }
  for (std::int32_t b = 0; b <= blocks; ++b) {
    const std::size_t size = b < blocks ? kBlockSize : static_cast<std::size_t>(rest);
    if (size == 0) break;
    if (written == image) BeforeImageWrite();
    if (!step(size, result)) break;
    result.bytesWritten += static_cast<std::int64_t>(size);
    if (progress && !progress(result.bytesWritten)) {
      result.cancelled = true;
      break;
    }
  }
  // A full disk often shows only when the stream's buffer is written out.
  if (std::fflush(written) != 0) result.writeFailed = true;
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
  std::array<char, kBlockSize> buffer;
  return Transfer(image, out, offset, length, progress, [&](std::size_t size, TransferResult& r) {
    if (!ReadBlock(image, buffer.data(), size)) r.readShort = true;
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
  std::array<char, kBlockSize> buffer;
  return Transfer(image, image, offset, length, progress, [&](std::size_t size, TransferResult& r) {
    if (!ReadBlock(source, buffer.data(), size)) r.readShort = true;
    if (std::fwrite(buffer.data(), size, 1, image) != 1) {
      r.writeFailed = true;
      return false;
    }
    return true;
  });
}

TransferResult ZeroFill(std::FILE* image, std::int32_t offset, std::int32_t length,
                        const TransferProgress& progress) {
  std::array<char, kBlockSize> zeros{};
  return Transfer(image, image, offset, length, progress, [&](std::size_t size, TransferResult& r) {
    if (std::fwrite(zeros.data(), size, 1, image) != 1) {
      r.writeFailed = true;
      return false;
    }
    return true;
  });
}

}  // namespace vesper
