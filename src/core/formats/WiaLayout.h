#pragma once
// What WIA and RVZ files share: two headers checked by their SHA-1s, a table of raw-data
// entries that say which stretches of the disc are stored in which groups, and the table of
// groups that says where each group's data lies. Both tables are compressed with the file's
// method. Each group holds one chunk of the disc (the last of an entry holds less).

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ContainerReader.h"

namespace vesper {

enum class WiaMethod : std::uint32_t { None = 0, Purge = 1, Bzip2 = 2, Lzma = 3, Lzma2 = 4, Zstd = 5 };
std::string_view MethodName(WiaMethod method);

struct WiaLayout {
  bool rvz = false;
  WiaMethod method = WiaMethod::None;
  std::int32_t level = 0;
  std::uint32_t chunkSize = 0;
  std::uint64_t discSize = 0;
  std::uint64_t fileSize = 0;                    // as the file is
  std::array<unsigned char, 0x80> discHead{};    // the disc's first 0x80 bytes
  std::vector<unsigned char> properties;         // the compressor's (LZMA, LZMA2)

  struct Group {
    std::uint64_t fileOffset = 0;
    std::uint32_t storedSize = 0;   // 0: every byte is zero
    bool compressed = true;         // RVZ: stored with the method (else as it is)
    std::uint32_t packedSize = 0;   // RVZ: its size before unpacking the junk records (0: not packed)
  };
  std::vector<Group> groups;

  // A stretch of the disc stored in groups firstGroup, firstGroup + 1, ..., one chunk each.
  struct Extent {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t firstGroup = 0;
  };
  std::vector<Extent> extents;  // in disc order, not overlapping

  // Decodes bytes stored with the file's method into exactly out.size() bytes.
  bool DecodeStored(std::span<const unsigned char> stored, std::span<unsigned char> out, std::string& why) const;
  ContainerInfo Info() const;
};

// Reads and checks the headers and tables of a WIA (rvz false) or RVZ file. Null with the
// reason in error when they are not usable.
std::optional<WiaLayout> ReadWiaLayout(std::FILE* stream, bool rvz, std::string& error);

// The pieces of a WIA or RVZ disc: one per group, zeros where a group stores nothing or no
// entry covers the disc. The formats differ in how a group's stored bytes become the disc's.
class WiaPieces : public PieceSource {
 public:
  WiaPieces(std::FILE* stream, WiaLayout layout) : stream_(stream), layout_(std::move(layout)) {}
  DiscPiece Locate(std::uint64_t offset) const override;
  std::string Name(const DiscPiece& piece) const override;

 protected:
  // The group's stored bytes; false with the reason when the file does not hold them.
  bool ReadStored(const WiaLayout::Group& group, std::vector<unsigned char>& stored, std::string& why) const;
  // The disc's first 0x80 bytes come from the header, whatever the group holds.
  void PutDiscHead(const DiscPiece& piece, std::vector<unsigned char>& out) const;

  std::FILE* stream_;
  WiaLayout layout_;
};

}  // namespace vesper
