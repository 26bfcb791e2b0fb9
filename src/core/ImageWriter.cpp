/*
 * Hands each write to ImageIo, the block transfers or one ZeroWriter kept between calls, and
 * gathers their failures in Failed, which stores the reason and returns false for the caller to
 * pass on. A success does not reset the stored error, so it is meaningful just after a failure.
 */
#include "ImageWriter.h"

#include <unistd.h>

#include <cerrno>

#include "ImageIo.h"
#include "WriteSeam.h"

namespace vesper {

ImageWriter::ImageWriter(std::FILE* stream) : stream_(stream) {}
ImageWriter::ImageWriter(ImageWriter&&) noexcept = default;
ImageWriter& ImageWriter::operator=(ImageWriter&&) noexcept = default;
ImageWriter::~ImageWriter() = default;

bool ImageWriter::Failed(int error) {
  error_ = error;
  // The stream's error flag is sticky; clearing it keeps this failure from showing up in later
  // checks.
  if (stream_) std::clearerr(stream_);
  return false;
}

bool ImageWriter::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (!stream_ || offset < 0) return Failed(0);
  if (bytes.empty()) return true;
  const IoResult r = ImageIo(stream_).WriteAt(offset, bytes.data(), bytes.size());
  return r.failed ? Failed(r.error) : true;
}

TransferResult ImageWriter::ZeroFill(std::int32_t offset, std::int32_t length, const TransferProgress& progress) {
  // The qualifier is needed: a plain ZeroFill would name this method. Short or cancelled transfers
  // leave the stored error alone.
  const TransferResult r = vesper::ZeroFill(stream_, offset, length, progress);
  if (r.writeFailed) Failed(r.error);
  return r;
}

TransferResult ImageWriter::CopyIn(std::FILE* source, std::int32_t offset, std::int32_t length,
                                   const TransferProgress& progress) {
  const TransferResult r = vesper::CopyIn(source, stream_, offset, length, progress);
  if (r.writeFailed) Failed(r.error);
  return r;
}

bool ImageWriter::Batched() {
  if (!zeros_) zeros_ = std::make_unique<ZeroWriter>(stream_);
  return zeros_->Batched();
}

ZeroWriteResult ImageWriter::WriteZeros(std::span<const Extent> extents, const ZeroWriter::BetweenBatches& between) {
  if (!zeros_) zeros_ = std::make_unique<ZeroWriter>(stream_);
  const ZeroWriteResult r = zeros_->Write(extents, between);
  if (r.failed) Failed(r.error);
  return r;
}

std::int64_t ImageWriter::Size() const { return ImageIo(stream_).Size(); }

bool ImageWriter::Truncate(std::int64_t size) {
  // Flushing first matters: bytes still buffered could otherwise be written after the cut and
  // lengthen the file again.
  if (!stream_ || size < 0 || std::fflush(stream_) != 0) return Failed(errno);
  BeforeImageWrite();
  if (::ftruncate(fileno(stream_), size) != 0) return Failed(errno);
  return true;
}

bool ImageWriter::Flush() {
  if (!stream_) return Failed(0);
  if (std::fflush(stream_) != 0) {
    // Saved now because the fsync below, which still pushes out what did reach the file, may
    // overwrite errno.
    const int error = errno;
    ::fsync(fileno(stream_));
    return Failed(error);
  }
  int rc;
  do {
    rc = ::fsync(fileno(stream_));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? true : Failed(errno);
}

}  // namespace vesper
