/*
 * Supplies cases that pair a function describing a disc image with a function that harms the
 * written file. A caller runs desc, lets the builder write the image, then hands the BuiltImage to
 * damage, which takes its path and offsets from it and so cannot run earlier. The damage addresses
 * entries by fixed numbers, so the order of the base tree must hold. The two cases about names put
 * the hostile names in the description and damage nothing.
 */
#pragma once
// Hostile images for the tests that run every command on them: tables whose counts, next
// indexes and name offsets lie, lengths and offsets of 2 GiB and more, names that would leave
// a folder, a name of 3000 bytes, a short banner, images cut short. Each is a builder image
// (entries: 0 root, 1 opening.bnr, 2 a.bin, 3 sub, 4 sub/b.txt, 5 sub/c.bin, then extra) and
// the damage done to it after it was written.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "builder/ImageBuilder.h"
#include "core/Layout.h"

namespace vesper::testing {

struct Hostile {
  std::string name;
  std::function<builder::ImageSpec()> desc;
  std::function<void(const builder::BuiltImage&)> damage;
};

inline void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// extra goes behind the fixed nodes, so entries 0 to 5 keep their numbers whatever a case adds;
// reordering the nodes here would send the patches below to other entries.
inline builder::ImageSpec HostileBase(std::vector<builder::Node> extra = {}) {
  builder::ImageSpec desc;
  desc.dol = std::string(700, 'D');
  desc.banner = builder::BannerSpec{};
  desc.banner->records.resize(6);
  desc.banner->records[0] = {"Short", "Long", "Maker", "Comment"};
  desc.root = {builder::Node::File("a.bin", std::string(5000, 'a')),
               builder::Node::Folder("sub", {builder::Node::File("b.txt", "bee"), builder::Node::Sized("c.bin", 9000, 3)})};
  for (auto& n : extra) desc.root.push_back(std::move(n));
  desc.gapBetweenFiles = 100;
  desc.tailGap = 300;
  desc.fillGaps = true;
  return desc;
}

// An entry is three big-endian words: type and name offset, data offset, then length (for a
// folder, the next index). Entry 3, word 2 lies 12 * 3 + 4 * 2 = 44 bytes past the TOC's start.
inline void PatchEntryWord(const builder::BuiltImage& b, std::size_t entry, int word, std::uint32_t value) {
  builder::PatchBe32(b.path, b.tocOffset + 12 * entry + 4 * word, value);
}

inline std::vector<Hostile> HostileTable() {
  // A std::function without parameters cannot hold HostileBase itself, as a default argument is
  // not part of a function's type.
  const auto base = [] { return HostileBase(); };
  // Copies field and v into the returned function, since both parameters are gone by the time the
  // damage runs.
  const auto header = [](std::int64_t field, std::uint32_t v) {
    return [=](const builder::BuiltImage& b) { builder::PatchBe32(b.path, static_cast<std::uint64_t>(field), v); };
  };
  // An empty std::function would throw when called, so undamaged cases carry one that does
  // nothing.
  const auto none = [](const builder::BuiltImage&) {};
  return {
      {"count 0xFFFFFFFF", base, [](auto& b) { PatchEntryWord(b, 0, 2, 0xFFFFFFFF); }},
      {"next index backwards", base, [](auto& b) { PatchEntryWord(b, 3, 2, 1); }},
      {"next index at itself", base, [](auto& b) { PatchEntryWord(b, 3, 2, 3); }},
      {"next index past the root", base, [](auto& b) { PatchEntryWord(b, 3, 2, 0x7FFFFFFF); }},
      {"name offsets past the string table", base,
       [](auto& b) {
         // The top byte becomes 0, so entry 3 also stops being a folder; the root keeps its word.
         for (std::size_t i = 1; i < b.entries.size(); ++i) PatchEntryWord(b, i, 0, 0x00FFFF00 + static_cast<std::uint32_t>(i));
       }},
      {"length of 2 GiB", base, [](auto& b) { PatchEntryWord(b, 2, 2, 0x80000000); }},
      {"length of 4 GiB - 1", base, [](auto& b) { PatchEntryWord(b, 4, 2, 0xFFFFFFFF); }},
      {"offset of 2 GiB", base, [](auto& b) { PatchEntryWord(b, 2, 1, 0x80000010); }},
      {"offset near 2 GiB, length past it", base,
       [](auto& b) {
         // Offset and length each fit a signed 32-bit number, but their sum, 0x800000F0, does not.
         PatchEntryWord(b, 2, 1, 0x7FFFFFF0);
         PatchEntryWord(b, 2, 2, 0x100);
       }},
      {"DOL offset of 2 GiB", base, header(layout::kDolOffsetField, 0x80000000)},
      {"TOC offset of 2 GiB", base, header(layout::kTocOffsetField, 0xFFFFFFF0)},
      {"TOC size of 2 GiB", base, header(layout::kTocSizeField, 0x80000000)},
      {"TOC before the DOL", base,
       [](auto& b) { builder::PatchBe32(b.path, layout::kDolOffsetField, b.tocOffset + 0x100); }},
      {"names that escape",
       [] {
         return HostileBase({builder::Node::File("..", "dots"), builder::Node::File("a/../../b", "escape"), builder::Node::File("C:x", "drive"),
                      builder::Node::Folder("..", {builder::Node::File("up.txt", "up")}),
                      builder::Node::Folder("x/../..", {builder::Node::File("deep.txt", "deep")}), builder::Node::File(".", "dot"),
                      builder::Node::File("", "empty"), builder::Node::File("back\\slash", "bs")});
       },
       none},
      {"a 3000-byte name", [] { return HostileBase({builder::Node::File(std::string(3000, 'n'), "long")}); }, none},
      {"banner of 100 bytes claiming BNR2", base, [](auto& b) { PatchEntryWord(b, 1, 2, 100); }},
      {"banner past the image end", base, [](auto& b) { PatchEntryWord(b, 1, 1, static_cast<std::uint32_t>(b.imageSize - 50)); }},
      {"image cut inside the files", base,
       [](auto& b) { std::filesystem::resize_file(b.path, b.entries[5].offset + 100); }},
      {"image cut inside the TOC", base, [](auto& b) { std::filesystem::resize_file(b.path, b.tocOffset + 30); }},
      {"image cut inside the header", base, [](auto& b) { std::filesystem::resize_file(b.path, 0x300); }},
  };
}

}  // namespace vesper::testing
