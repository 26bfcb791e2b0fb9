#pragma once
// The fuzz input as an image file: an anonymous file in memory (memfd), reached through its
// /proc/self/fd path, so GCISO opens it like any image and nothing touches the disk. A target
// that only reads can have the reads served from the input's bytes as well (ReadsFromMemory).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ImageIo.h"

namespace vesper::fuzz {

// Stops the run with a message: a broken property is a finding like a crash.
#define VESPER_FUZZ_CHECK(cond)                                                          \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

class MemoryImage {
 public:
  MemoryImage(const std::uint8_t* data, std::size_t size) {
    fd_ = memfd_create("vesper-fuzz", 0);
    VESPER_FUZZ_CHECK(fd_ >= 0);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      VESPER_FUZZ_CHECK(n > 0);
      done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryImage() { ::close(fd_); }
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;

  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// While it lives, the image's reads through the stream come from the input's bytes, which the
// file holds too, without a system call each (see SetMemoryImage). For targets that only read.
class ReadsFromMemory {
 public:
  ReadsFromMemory(std::FILE* stream, const std::uint8_t* data, std::size_t size)
      : bytes_{fileno(stream), data, size} {
    SetMemoryImage(&bytes_);
  }
  ~ReadsFromMemory() { SetMemoryImage(nullptr); }
  ReadsFromMemory(const ReadsFromMemory&) = delete;
  ReadsFromMemory& operator=(const ReadsFromMemory&) = delete;

 private:
  MemoryImageBytes bytes_;
};

}  // namespace vesper::fuzz
