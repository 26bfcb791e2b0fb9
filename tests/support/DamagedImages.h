/*
 * Pairs a readable name with a function that spoils a built image's file on disk in place. The
 * functions take their offsets and sizes from the BuiltImage the builder returned, so the image
 * has to be built before a case is applied. The edits stay in the file, so each case needs a
 * freshly built image.
 */
#pragma once
// Images whose layout the check finds damaged, for the tests of the guard that keeps every
// writing command off them. Each is HostileBase (entries: 0 root, 1 opening.bnr, 2 a.bin,
// 3 sub, 4 sub/b.txt, 5 sub/c.bin) with one header word or table entry spoiled.

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HostileImages.h"

namespace vesper::testing {

struct Damaged {
  std::string name;
  // Changes only the file; the const BuiltImage keeps describing the undamaged layout.
  std::function<void(const builder::BuiltImage&)> damage;
};

inline std::vector<Damaged> DamagedTable() {
  using B = const builder::BuiltImage&;
  // The closures capture by value because they outlive this call inside the returned table.
  const auto header = [](std::int64_t field, std::uint32_t v) {
    return [=](B b) { builder::PatchBe32(b.path, static_cast<std::uint64_t>(field), v); };
  };
  // Word 0 holds the name offset, 1 the data offset, 2 the length, or a folder's next index. v
  // runs when the damage is applied, since some values depend on the built layout.
  const auto entry = [](std::size_t i, int word, std::function<std::uint32_t(B)> v) {
    return [=](B b) { PatchEntryWord(b, i, word, v(b)); };
  };
  const auto is = [](std::uint32_t v) { return [=](B) { return v; }; };
  // Cutting at tocOffset + 30 leaves two whole 12-byte entries and half of the third.
  return {
      {"TOC offset 0xFFFFFFFF", header(layout::kTocOffsetField, 0xFFFFFFFF)},
      {"TOC offset past the end", [](B b) { builder::PatchBe32(b.path, layout::kTocOffsetField, b.imageSize + 64); }},
      {"TOC offset 0", header(layout::kTocOffsetField, 0)},
      {"DOL offset into a file's data",
       [](B b) { builder::PatchBe32(b.path, layout::kDolOffsetField, b.entries[2].offset + 8); }},
      {"TOC size 0", header(layout::kTocSizeField, 0)},
      {"TOC size 0x7FFFFFF0", header(layout::kTocSizeField, 0x7FFFFFF0)},
      {"zeroed header", [](B b) { builder::PatchBytes(b.path, 0, std::string(0x440, '\0')); }},
      {"count 0xFFFFFFFF", entry(0, 2, is(0xFFFFFFFF))},
      {"next index at itself", entry(3, 2, is(3))},
      {"next index looping back", entry(3, 2, is(1))},
      {"name offset outside the string table", entry(4, 0, is(0x00FFFF00))},
      {"table cut by the image end", [](B b) { std::filesystem::resize_file(b.path, b.tocOffset + 30); }},
      {"length 0x80000000", entry(2, 2, is(0x80000000))},
      {"offset past the end", entry(2, 1, [](B b) { return static_cast<std::uint32_t>(b.imageSize + 16); })},
      {"file in the DOL room", entry(2, 1, [](B b) { return b.dolOffset + 8; })},
      {"file ending inside the next",
       entry(4, 2, [](B b) { return b.entries[5].offset - b.entries[4].offset + 10; })},
  };
}

}  // namespace vesper::testing
