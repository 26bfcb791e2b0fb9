#pragma once
// What writing WIA and RVZ shares: the two headers signed with SHA-1, one raw-data entry for the
// whole disc (from 0x80; the header keeps the first 0x80 bytes), a group per chunk, and the
// raw-data and group tables compressed with the file's method at the end of the file. The
// formats differ in how a chunk becomes a group; RVZ adds its own flags to the group entries.

#include <array>
#include <cstdint>
#include <vector>

#include "Compress.h"
#include "ContainerWriter.h"
#include "WiaLayout.h"

namespace vesper {

class WiaFileWriter : public ContainerWriter {
 public:
  WiaFileWriter(bool rvz, int fd, std::uint64_t discSize, const WriteSettings& settings,
                const std::array<unsigned char, 0x80>& head);

  bool Begin(std::string& why) override;
  // WIA: a chunk of zeros is no group data; anything else is stored with the method.
  void Encode(std::uint64_t offset, std::span<const unsigned char> piece, EncodedPiece& out) const override;
  bool Put(std::uint64_t offset, std::span<const unsigned char> piece, const EncodedPiece& encoded,
           std::string& why) override;
  bool Finish(std::string& why) override;

 protected:
  bool rvz_;
  WiaMethod method_;
  int level_;
  Compressor compressor_;
  std::array<unsigned char, 0x80> head_;

 private:
  struct Group {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    bool compressed = false;
    std::uint32_t packedSize = 0;
  };
  std::vector<Group> groups_;
  std::uint64_t end_ = 0;  // where the next group's data goes
};

}  // namespace vesper
