#pragma once
// A plain image: the disc is the file. Reads go straight to the file through ImageIo, so they
// see the program's own writes at once, and the size is the file's as it is now.

#include <cstdio>

#include "DiscReader.h"

namespace vesper {

class PlainReader final : public DiscReader {
 public:
  explicit PlainReader(std::FILE* stream) : DiscReader(DiscFormat::Plain), stream_(stream) {}

  std::size_t ReadAt(std::uint64_t offset, std::span<unsigned char> out) override;
  std::uint64_t Size() const override;
  ContainerInfo Info() const override;
  int PlainDescriptor() const override;

 private:
  std::FILE* stream_;
};

}  // namespace vesper
