#pragma once
// ImageWriter: every write into an open plain image goes through one. Positioned writes, zero
// fills and copies from host files, the wipe's zero runs, the image's length and the flush to
// the disk all live here, and each failure keeps the system's reason (LastError). Writes are
// positioned (pwrite and the like): they never move the image stream's position, and each
// passes the crash tests' seam (WriteSeam.h) first.
//
// The only way to get one is TrustedLayout::Writer(): a command can write into an image only
// after the check has found its layout sound, and never into a container, whose layout is
// never trusted.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "BlockTransfer.h"
#include "UsedSpace.h"
#include "ZeroWriter.h"

namespace vesper {

class TrustedLayout;

class ImageWriter {
 public:
  ImageWriter(ImageWriter&&) noexcept;
  ImageWriter& operator=(ImageWriter&&) noexcept;
  ~ImageWriter();

  // Writes all of bytes at offset; false (LastError says why) when any of them failed.
  bool WriteAt(std::int64_t offset, std::string_view bytes);
  // Writes length zero bytes at offset, in 4096-byte blocks (see BlockTransfer.h).
  TransferResult ZeroFill(std::int32_t offset, std::int32_t length, const TransferProgress& progress = {});
  // Copies the first length bytes of source to offset, in 4096-byte blocks.
  TransferResult CopyIn(std::FILE* source, std::int32_t offset, std::int32_t length,
                        const TransferProgress& progress = {});
  // Zeros over every extent, in batches, holes of the file left alone (see ZeroWriter.h).
  ZeroWriteResult WriteZeros(std::span<const Extent> extents, const ZeroWriter::BetweenBatches& between = {});
  // True when the zero runs go through io_uring.
  bool Batched();

  // The length of the image's file; -1 on an error.
  std::int64_t Size() const;
  // Makes the image's file size bytes long, cutting it or extending it with bytes that read
  // as zero.
  bool Truncate(std::int64_t size);

  // Makes everything written so far durable: the stream's buffer goes to the file and the
  // file's data to the disk (fsync). A command reports success only after this returned true.
  bool Flush();

  // The system's reason (errno) for the last failed write or flush; 0 when it gave none.
  int LastError() const { return error_; }

 private:
  friend class TrustedLayout;
  explicit ImageWriter(std::FILE* stream);
  bool Failed(int error);

  std::FILE* stream_;
  std::unique_ptr<ZeroWriter> zeros_;  // made on the first zero run
  int error_ = 0;
};

}  // namespace vesper
