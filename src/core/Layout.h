#pragma once
// Where the fields and regions of a disc image lie. DiscStructures.h checks these offsets
// against the on-disc structures.

#include <cstddef>
#include <cstdint>

namespace vesper::layout {

constexpr std::int64_t kGameCode = 0x0000;
constexpr std::int64_t kDiscNumberField = 0x0006;
constexpr std::int64_t kRegionLetter = 0x0003;
constexpr std::int64_t kMakerCode = 0x0004;
constexpr std::int64_t kDiscMagicField = 0x001C;  // not read by us; other tools look for it
constexpr std::uint32_t kDiscMagic = 0xC2339F3D;
constexpr std::int64_t kGameName = 0x0020;
constexpr std::int64_t kDolOffsetField = 0x0420;
constexpr std::int64_t kTocOffsetField = 0x0424;
constexpr std::int64_t kTocSizeField = 0x0428;
constexpr std::int64_t kTocMaxSizeField = 0x042C;  // the most the TOC may take (one layer: its size)

constexpr std::int32_t kSystemHeaderSize = 0x2440;     // 9280: everything before the apploader
constexpr std::int32_t kApploaderOffset = 0x2440;      // 9280
constexpr std::int32_t kApploaderSize = 0x1B4E4;       // 111844, fixed
constexpr std::int64_t kDateField = kApploaderOffset;  // the apploader starts with its date text

constexpr std::int32_t kTocEntrySize = 12;

// The size of a standard GameCube disc: images are padded to it unless asked not to be.
constexpr std::int64_t kStandardDiscSize = 1'459'978'240;

// Texts are read into a 2048-byte buffer: 2047 bytes and their NUL at most.
constexpr std::size_t kTextBufferSize = 2048;
constexpr std::size_t kMaxTextLength = kTextBufferSize - 1;

}  // namespace vesper::layout
