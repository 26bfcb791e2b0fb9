#pragma once
// The on-disc structures, byte for byte: the disc header, a TOC entry, the apploader header, the
// DOL header and the banner's head and language records. Every field is an array of bytes, so
// a structure has no padding, any alignment will do and its size is checked at compile time;
// numbers are read and written through the big-endian fields below, never by a cast. The
// offsets in Layout.h and Banner.h are checked against these structures here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Banner.h"
#include "ByteOrder.h"
#include "Layout.h"

namespace vesper {

class GCISO;

namespace ondisc {

template <std::size_t N>
using Bytes = std::array<unsigned char, N>;

// A big-endian 32-bit number.
struct Be32 {
  Bytes<4> bytes{};
  std::uint32_t Get() const { return ReadBe32(bytes.data()); }
  std::int32_t GetSigned() const { return static_cast<std::int32_t>(Get()); }
  void Set(std::uint32_t v) { WriteBe32(bytes.data(), v); }
};

// A big-endian 16-bit number.
struct Be16 {
  Bytes<2> bytes{};
  std::uint16_t Get() const { return ReadBe16(bytes.data()); }
  void Set(std::uint16_t v) { WriteBe16(bytes.data(), v); }
};

static_assert(sizeof(Be32) == 4 && alignof(Be32) == 1);
static_assert(sizeof(Be16) == 2 && alignof(Be16) == 1);

// Copies a structure out of raw bytes (at least sizeof(T) of them).
template <typename T>
T From(const void* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The start of the disc: its codes, its name and where the DOL and the TOC lie.
struct DiscHeader {
  Bytes<4> gameCode;  // the fourth byte is the region letter
  Bytes<2> makerCode;
  Bytes<0x16> unused1;
  Be32 discMagic;       // 0xC2339F3D on a GameCube disc; not read by us
  Bytes<0x3E0> gameName;  // NUL-ended
  Bytes<0x20> unused2;
  Be32 dolOffset;
  Be32 tocOffset;
  Be32 tocSize;
  Be32 tocMaxSize;  // the most the TOC may take; a game of several discs reserves its largest
  Bytes<0x10> unused3;
};
static_assert(sizeof(DiscHeader) == 0x440);
static_assert(offsetof(DiscHeader, gameCode) == layout::kGameCode);
static_assert(offsetof(DiscHeader, gameCode) + 3 == layout::kRegionLetter);
static_assert(offsetof(DiscHeader, makerCode) == layout::kMakerCode);
static_assert(offsetof(DiscHeader, discMagic) == layout::kDiscMagicField);
static_assert(offsetof(DiscHeader, gameName) == layout::kGameName);
static_assert(offsetof(DiscHeader, dolOffset) == layout::kDolOffsetField);
static_assert(offsetof(DiscHeader, tocOffset) == layout::kTocOffsetField);
static_assert(offsetof(DiscHeader, tocSize) == layout::kTocSizeField);
static_assert(offsetof(DiscHeader, tocMaxSize) == layout::kTocMaxSizeField);
static_assert(sizeof(DiscHeader) <= layout::kSystemHeaderSize);

// One entry of the table of contents. Folders: the second word is the parent's index, the
// third the index after the folder's last entry (the root: the count of entries). Files: data
// offset and length.
struct TocEntryBytes {
  Be32 typeAndNameOffset;  // type in the top byte, the name's offset in the low 24 bits
  Be32 word2;
  Be32 word3;

  std::uint8_t Type() const { return typeAndNameOffset.bytes[0]; }
  std::uint32_t NameOffset() const { return typeAndNameOffset.Get() & 0xFFFFFFu; }
};
static_assert(sizeof(TocEntryBytes) == layout::kTocEntrySize);
static_assert(sizeof(TocEntryBytes) == 12);

// The start of the apploader area.
struct ApploaderHeader {
  Bytes<16> date;  // "YYYY/MM/DD", NUL-padded
  Be32 entryPoint;
  Be32 codeSize;
  Be32 trailerSize;
  Bytes<4> unused;

  // The apploader's length as the console loads it: this header, its code and its trailer.
  std::int64_t Length() const { return std::int64_t{sizeof(ApploaderHeader)} + codeSize.Get() + trailerSize.Get(); }
  // The room it takes on the disc: the fixed area, or more when its header says so.
  std::int64_t AreaSize() const { return std::max<std::int64_t>(layout::kApploaderSize, Length()); }
};
static_assert(sizeof(ApploaderHeader) == 0x20);
static_assert(layout::kApploaderOffset + offsetof(ApploaderHeader, date) == layout::kDateField);

// The DOL's header: where its 7 text and 11 data sections lie in the file, where they load,
// and their sizes.
struct DolHeader {
  static constexpr int kSections = 18;
  std::array<Be32, kSections> sectionOffsets;
  std::array<Be32, kSections> loadAddresses;
  std::array<Be32, kSections> sectionSizes;
  Be32 bssAddress;
  Be32 bssSize;
  Be32 entryPoint;
  Bytes<0x1C> unused;

  // One past the last byte of the DOL in its file: the furthest end of a section with a size,
  // at least the end of this header.
  std::int64_t End() const {
    std::int64_t end = sizeof(DolHeader);
    for (int s = 0; s < kSections; ++s) {
      const std::uint32_t size = sectionSizes[s].Get();
      if (size != 0) end = std::max<std::int64_t>(end, std::int64_t{sectionOffsets[s].Get()} + size);
    }
    return end;
  }
};
static_assert(sizeof(DolHeader) == 0x100);
static_assert(offsetof(DolHeader, sectionSizes) == 0x90);

// The banner file up to its language records: its version ("BNR1" or "BNR2") and its 96 x 32
// icon in RGB5A3 pixels.
struct BannerHead {
  Bytes<4> version;
  Bytes<0x1C> unused;
  std::array<Be16, banner::kIconPixels> icon;
};
static_assert(sizeof(BannerHead) == banner::kRecordsOffset);
static_assert(offsetof(BannerHead, version) == banner::kVersionOffset);
static_assert(sizeof(BannerHead::version) == banner::kVersionLength);
static_assert(offsetof(BannerHead, icon) == banner::kIconOffset);
static_assert(sizeof(BannerHead::icon) == banner::kIconBytes);

// The banner's texts in one language, each NUL-ended unless it fills its field.
struct BannerRecord {
  Bytes<32> shortName;
  Bytes<32> shortMaker;  // not shown by us
  Bytes<64> longName;
  Bytes<64> maker;
  Bytes<128> comment;
};
static_assert(sizeof(BannerRecord) == banner::kRecordSize);
static_assert(offsetof(BannerRecord, shortName) == banner::kShortNameOffset);
static_assert(sizeof(BannerRecord::shortName) == banner::kShortNameLength);
static_assert(offsetof(BannerRecord, longName) == banner::kLongNameOffset);
static_assert(sizeof(BannerRecord::longName) == banner::kLongNameLength);
static_assert(offsetof(BannerRecord, maker) == banner::kMakerOffset);
static_assert(sizeof(BannerRecord::maker) == banner::kMakerLength);
static_assert(offsetof(BannerRecord, comment) == banner::kCommentOffset);
static_assert(sizeof(BannerRecord::comment) == banner::kCommentLength);
static_assert(sizeof(BannerHead) + 1 * sizeof(BannerRecord) == 6496);  // "BNR1"
static_assert(sizeof(BannerHead) + 6 * sizeof(BannerRecord) == 8096);  // six languages

}  // namespace ondisc

// One past the last byte of the DOL at dolOffset by its own header (see DolHeader::End). The
// stream's position is kept.
std::int64_t DolEndByItsHeader(GCISO& iso, std::int64_t dolOffset);

// One past the last byte of the DOL's room. The room reaches from the DOL up to the TOC; on a
// disc whose TOC lies before the DOL (pressed discs come in both orders) the distance to the
// TOC means nothing, and the room is the DOL's own extent by its header, as far as the image
// holds it. Never before dolOffset.
std::int64_t DolRoomEnd(GCISO& iso, std::int64_t dolOffset, std::int64_t tocOffset, std::int64_t imageSize);

// The size of the apploader area: 111844 bytes, or more when the apploader's header says it
// is longer (ApploaderHeader::AreaSize). The stream's position is kept.
std::int64_t ApploaderAreaSize(GCISO& iso);

}  // namespace vesper
