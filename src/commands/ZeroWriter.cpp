/*
 * Zeros a stretch by repeated pwrite calls from one static block of zeros, at most 1 MiB each, and
 * moves on by however much the system accepted.
 */
#include "commands/ZeroWriter.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/WriteSeam.h"

namespace vesper::commands {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::array<char, kChunk> kZeros{};

}  // namespace

ZeroWriter::ZeroWriter(std::FILE* image) : image_(image) { std::fflush(image_); }

ZeroWriter::~ZeroWriter() { std::fflush(image_); }

TransferResult ZeroWriter::Write(const Extent& e, const TransferProgress& progress) {
  TransferResult result;
  if (e.begin < 0) {
    result.refused = true;
    return result;
  }
  const int fd = fileno(image_);
  std::int64_t pos = e.begin;
  while (pos < e.end) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(e.end - pos, kChunk));
    BeforeImageWrite();
    const ssize_t wrote = pwrite(fd, kZeros.data(), want, pos);
    // A signal interrupted the call before it wrote anything, so the same piece is tried again.
    if (wrote < 0 && errno == EINTR) continue;
    // A result of 0 must end the loop too, since pos would not move.
    if (wrote <= 0) {
      result.writeFailed = true;
      return result;
    }
    pos += wrote;
    result.bytesWritten += wrote;
    if (progress && !progress(result.bytesWritten)) {
      result.cancelled = true;
      return result;
    }
  }
  return result;
}

}  // namespace vesper::commands
