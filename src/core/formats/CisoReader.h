#pragma once
// CISO: a map of which blocks of the disc are stored, then the stored blocks in disc order,
// uncompressed. A block left out reads as zeros. The file does not say how large the disc is:
// it is taken as a full GameCube disc, or as far as the last stored block where that lies
// beyond.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DiscReader.h"

namespace vesper {

class CisoReader final : public DiscReader {
 public:
  // Null with the reason in error when the header is not a usable CISO header.
  static std::unique_ptr<DiscReader> Open(std::FILE* stream, std::string& error);

  std::size_t ReadAt(std::uint64_t offset, std::span<unsigned char> out) override;
  std::uint64_t Size() const override { return discSize_; }
  ContainerInfo Info() const override;

 private:
  explicit CisoReader(std::FILE* stream) : DiscReader(DiscFormat::Ciso), stream_(stream) {}

  std::FILE* stream_;
  std::uint32_t blockSize_ = 0;
  std::vector<std::int32_t> storedIndex_;  // per map entry: its place among the stored blocks, or -1
  std::uint64_t discSize_ = 0;
  std::uint64_t fileSize_ = 0;
};

}  // namespace vesper
