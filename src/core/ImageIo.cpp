#include "ImageIo.h"

#include "WriteSeam.h"

#include <unistd.h>

#include <cerrno>

namespace vesper {

int ImageIo::Descriptor() const { return stream_ ? fileno(stream_) : -1; }

bool ImageIo::Sync() const { return stream_ && std::fflush(stream_) == 0; }

IoResult ImageIo::ReadAt(std::int64_t offset, void* dst, std::size_t n) const {
  IoResult r;
  if (offset < 0 || !Sync()) {
    r.failed = true;
    return r;
  }
  auto* p = static_cast<unsigned char*>(dst);
  while (r.bytes < n) {
    const ssize_t got = ::pread(Descriptor(), p + r.bytes, n - r.bytes, static_cast<off_t>(offset + r.bytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) r.failed = true;
    if (got <= 0) break;
    r.bytes += static_cast<std::size_t>(got);
  }
  return r;
}

IoResult ImageIo::WriteAt(std::int64_t offset, const void* src, std::size_t n) const {
  IoResult r;
  if (offset < 0 || !Sync()) {
    r.failed = true;
    return r;
  }
  BeforeImageWrite();
  const auto* p = static_cast<const unsigned char*>(src);
  while (r.bytes < n) {
    const ssize_t put = ::pwrite(Descriptor(), p + r.bytes, n - r.bytes, static_cast<off_t>(offset + r.bytes));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      r.failed = true;
      break;
    }
    r.bytes += static_cast<std::size_t>(put);
  }
  return r;
}

}  // namespace vesper
