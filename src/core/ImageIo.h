#pragma once
// Positioned reads and writes on the file under a C stream (pread and pwrite), which never move
// the stream's position: what the plain image's reader reads with, and what the image's writer
// (ImageWriter) writes with. Before each one the stream is flushed, so bytes still in its
// buffer reach the file first and the stream reads anew after a write made here.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vesper {

struct IoResult {
  std::size_t bytes = 0;  // how many bytes were read or written
  bool failed = false;    // an error (a read that meets the end of the file is no error)
  int error = 0;          // the system's reason (errno) for a failed write, when it gave one
};

class ImageIo {
 public:
  explicit ImageIo(std::FILE* stream) : stream_(stream) {}

  // Reads up to n bytes at offset: fewer only at the end of the file or on an error.
  IoResult ReadAt(std::int64_t offset, void* dst, std::size_t n) const;
  // Writes n bytes at offset: all of them, or failed.
  IoResult WriteAt(std::int64_t offset, const void* src, std::size_t n) const;

  // The size of the file under the stream; -1 on an error.
  std::int64_t Size() const;

  // The file under the stream; -1 when there is none.
  int Descriptor() const;
  // Writes out what the stream buffers and drops what it read ahead; false on an error.
  bool Sync() const;

 private:
  std::FILE* stream_;
};

// The fuzz targets' seam. A fuzz input is an image file in memory that is read thousands of
// times a second, and a system call per read cost more than the readers' own work. While an
// image is set here, reads and the size of the file under the descriptor it names come from
// its bytes, which must be the file's; a write to that file fails, as the bytes would no longer
// be. Nothing but the fuzz targets sets one. nullptr reads every file again.
struct MemoryImageBytes {
  int descriptor = -1;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};
void SetMemoryImage(const MemoryImageBytes* image);

}  // namespace vesper
