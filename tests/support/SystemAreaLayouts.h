#pragma once
// Images whose system areas lie otherwise than the builder lays them: a DOL after the TOC (as
// on some pressed discs) and an apploader whose header makes it longer than 111844 bytes.

#include <cstdint>
#include <filesystem>
#include <string>

#include "builder/ImageBuilder.h"
#include "core/ByteOrder.h"
#include "core/Layout.h"

namespace vesper::testing {

inline void PutBe32At(std::string& bytes, std::size_t at, std::uint32_t value) {
  WriteBe32(reinterpret_cast<unsigned char*>(bytes.data()) + at, value);
}

// A DOL whose header gives one text section of size bytes right after the header: it ends at
// 0x100 + size.
inline std::string SmallDol(std::uint32_t size, char fill) {
  std::string dol(0x100 + size, fill);
  std::fill(dol.begin(), dol.begin() + 0x100, '\0');
  PutBe32At(dol, 0x00, 0x100);       // the first text section's offset in the file
  PutBe32At(dol, 0x48, 0x80003100);  // its load address
  PutBe32At(dol, 0x90, size);        // its size
  PutBe32At(dol, 0xE0, 0x80003100);  // the entry point
  return dol;
}

// Writes dol after everything in the image (on a 32-byte boundary), then junk bytes 'J' that
// its header does not claim, and points the header's DOL offset at it: the TOC then lies
// before the DOL. The DOL's old room becomes free space. Returns the DOL's new offset.
inline std::uint32_t PutDolAfterTheFiles(const std::filesystem::path& image, const std::string& dol,
                                         std::size_t junk) {
  const auto at = static_cast<std::uint32_t>((std::filesystem::file_size(image) + 31) / 32 * 32);
  builder::PatchBytes(image, at, dol + std::string(junk, 'J'));
  builder::PatchBe32(image, layout::kDolOffsetField, at);
  return at;
}

// An image description whose apploader's header says it is length bytes long (more than
// 111844: the DOL is placed after it), and the bytes past the fixed 111844 that the builder
// leaves zero; PutApploaderTail writes them.
inline builder::ImageSpec WithLongApploader(builder::ImageSpec desc, std::uint32_t length) {
  std::string fields(0x20 - (desc.date.size() + 1), '\0');  // the date, its NUL, then the fields
  PutBe32At(fields, fields.size() - 0x0C, 0x600);           // code size
  PutBe32At(fields, fields.size() - 0x08, length - 0x20 - 0x600);  // trailer size
  desc.apploader = fields + std::string(2000, 'A');
  desc.dolOffset = (layout::kApploaderOffset + length + 0x1FFF) / 0x2000 * 0x2000;
  return desc;
}

inline std::string ApploaderTail(std::uint32_t length) {
  return std::string(layout::kApploaderOffset + length - (layout::kApploaderOffset + layout::kApploaderSize), 'T');
}

inline void PutApploaderTail(const std::filesystem::path& image, std::uint32_t length) {
  builder::PatchBytes(image, layout::kApploaderOffset + layout::kApploaderSize, ApploaderTail(length));
}

}  // namespace vesper::testing
