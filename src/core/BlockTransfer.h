#pragma once
// Block copies between the image and host files, and zero fills over the image, in 4096-byte
// blocks through one buffer on the stack. The image is read and written at its offsets through
// ImageIo, so each leaves the image stream's position where it found it.

#include <cstdint>
#include <cstdio>
#include <functional>

namespace vesper {

constexpr std::int32_t kBlockSize = 4096;

struct TransferResult {
  bool refused = false;      // negative offset or length: nothing was read or written
  bool readShort = false;    // a read came up short; zeros stood in for the missing bytes
  bool writeFailed = false;  // a write or seek failed
  bool cancelled = false;    // the progress callback asked to stop
  int error = 0;             // the system's reason (errno) for a failed write, when known
  std::int64_t bytesWritten = 0;

  bool Ok() const { return !refused && !readShort && !writeFailed && !cancelled; }
  explicit operator bool() const { return Ok(); }
};

// Called after each block with the bytes moved so far; returning false stops the transfer
// (the result then says cancelled).
using TransferProgress = std::function<bool(std::int64_t done)>;

// Copies length bytes at offset of the image into out, from out's start.
TransferResult CopyOut(std::FILE* image, std::FILE* out, std::int32_t offset, std::int32_t length,
                       const TransferProgress& progress = {});

// Copies the first length bytes of source to offset in the image.
TransferResult CopyIn(std::FILE* source, std::FILE* image, std::int32_t offset, std::int32_t length,
                      const TransferProgress& progress = {});

// Writes length zero bytes at offset in the image.
TransferResult ZeroFill(std::FILE* image, std::int32_t offset, std::int32_t length,
                        const TransferProgress& progress = {});

}  // namespace vesper
