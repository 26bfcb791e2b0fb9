// Writes the seed corpora of the fuzz targets: small images from the image builder, well-formed
// and damaged. The builder lays out a full system area (121 KB of header and apploader), which
// the seeds leave out to stay a few KB each:
// - fuzz_read: the header's first 0x440 bytes, then everything from the DOL on moved down
//   behind them, with the offsets adjusted;
// - fuzz_write: the DOL placed right after the apploader area and the bytes between the
//   header's first 0x440 and the DOL cut out; the target puts zeros back in their place
//   (InflatedImage in fuzz_write.cpp), so the offsets stay as built and the writing commands see a whole image.
//
// - fuzz_containers: a small disc (junk in its gaps) in each container the tests' container
//   writer makes (ContainerFiles.h); the plain image itself is fuzz_read's. The peers'
//   containers of the same disc in fuzz/corpus/fuzz_containers (dolphin-*, wit-*) were made
//   from it by dolphin-tool and wit (raw copies).
//
//   fuzz_make_corpus CORPUSDIR      (writes CORPUSDIR/fuzz_read, fuzz_write and fuzz_containers)

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ContainerFiles.h"
#include "builder/ImageBuilder.h"
#include "core/ByteOrder.h"
#include "core/Layout.h"

using namespace vesper;
using builder::Node;

namespace {

constexpr std::uint32_t kCompactDolOffset = 0x440;
constexpr std::uint64_t kSystemEnd = std::uint64_t{layout::kApploaderOffset} + layout::kApploaderSize;

struct Seed {
  std::string bytes;
  builder::BuiltImage built;  // offsets as in the compact bytes
  std::uint32_t delta = 0;

  void Be32(std::uint64_t offset, std::uint32_t value) {
    if (offset + 4 > bytes.size()) return;
    WriteBe32(reinterpret_cast<unsigned char*>(bytes.data() + offset), value);
  }
  void Word(std::size_t entry, int word, std::uint32_t value) { Be32(built.tocOffset + 12 * entry + 4 * word, value); }
  std::uint64_t NameAt(std::size_t entry) const {
    return built.tocOffset + 12 * built.entries.size() + built.entries[entry].nameOffset;
  }
};

Seed Compact(const builder::ImageSpec& desc, const std::filesystem::path& scratch) {
  Seed seed;
  seed.built = builder::BuildImage(desc, scratch);
  const std::string whole = builder::ReadWholeFile(scratch);
  seed.delta = seed.built.dolOffset - kCompactDolOffset;
  seed.bytes = whole.substr(0, kCompactDolOffset) + whole.substr(seed.built.dolOffset);
  seed.built.dolOffset -= seed.delta;
  seed.built.tocOffset -= seed.delta;
  seed.built.imageSize = seed.bytes.size();
  seed.Be32(layout::kDolOffsetField, seed.built.dolOffset);
  seed.Be32(layout::kTocOffsetField, seed.built.tocOffset);
  for (std::size_t i = 1; i < seed.built.entries.size(); ++i) {
    auto& e = seed.built.entries[i];
    if (e.folder) continue;
    e.offset -= seed.delta;
    seed.Word(i, 1, e.offset);
  }
  return seed;
}

// The write seeds' layout: the DOL right after the apploader area.
Seed Full(builder::ImageSpec desc, const std::filesystem::path& scratch) {
  desc.dolOffset = static_cast<std::uint32_t>(kSystemEnd);
  Seed seed;
  seed.built = builder::BuildImage(desc, scratch);
  seed.bytes = builder::ReadWholeFile(scratch);
  return seed;
}

std::string CutSystemArea(const std::string& whole) {
  if (whole.size() <= kCompactDolOffset) return whole;
  if (whole.size() <= kSystemEnd) return whole.substr(0, kCompactDolOffset);
  return whole.substr(0, kCompactDolOffset) + whole.substr(kSystemEnd);
}

builder::ImageSpec Base() {
  builder::ImageSpec desc;
  desc.dol = "DOL program bytes";
  desc.alignment = 4;
  desc.gapAfterToc = 8;
  return desc;
}

// root (count 6), folder A at 1 (next 5), file at 2, folder B at 3 (next 5), file at 4, file at 5
builder::ImageSpec Nested() {
  builder::ImageSpec desc = Base();
  desc.root = {Node::Folder("A", {Node::File("f2", "two"), Node::Folder("B", {Node::File("f4", "four")})}),
               Node::File("f5", "five")};
  return desc;
}

// Files with garbage between them, for the wipe.
builder::ImageSpec Gaps() {
  builder::ImageSpec desc = Base();
  desc.root = {Node::File("one", "first file"), Node::Folder("dir", {Node::File("two", "second")}),
               Node::File("three", "third file")};
  desc.gapBetweenFiles = 40;
  desc.tailGap = 64;
  desc.fillGaps = true;
  return desc;
}

builder::ImageSpec WithBanner(const std::string& version) {
  builder::ImageSpec desc = Base();
  builder::BannerSpec banner;
  banner.version = version;
  banner.records.resize(version == "BNR1" ? 1 : 6);
  banner.records[0] = {"Short", "Long name", "Maker", "Comment\nsecond line"};
  for (int n = 0; n < banner::kIconPixels; n += 7) banner.icon[n] = static_cast<std::uint16_t>(0x8000 | n);
  desc.banner = banner;
  desc.root = {Node::Folder("sub", {Node::File("b.txt", "bee")}), Node::File("a.bin", "aa")};
  return desc;
}

builder::ImageSpec Named(std::vector<std::string> names) {
  builder::ImageSpec desc = Base();
  for (auto& n : names) desc.root.push_back(Node::File(std::move(n), "x"));
  return desc;
}

void Write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path readDir = std::filesystem::path(argv[1]) / "fuzz_read";
  const std::filesystem::path writeDir = std::filesystem::path(argv[1]) / "fuzz_write";
  std::filesystem::create_directories(readDir);
  std::filesystem::create_directories(writeDir);
  const auto scratch = std::filesystem::temp_directory_path() / ("vesper-corpus-" + std::to_string(::getpid()));

  struct Entry {
    const char* name;
    std::function<builder::ImageSpec()> desc;
    std::function<void(Seed&)> damage;
  };
  const auto none = [](Seed&) {};
  builder::ImageSpec japanese = Named({"\x83\x5A\x81\x5B\x83\x75.dat", "\x83\x5C\x83\x74\x83\x67"});
  japanese.gameCode = "GVSJ";
  const Entry entries[] = {
      {"empty-root", Base, none},
      {"nested", Nested, none},
      {"banner-bnr2", [] { return WithBanner("BNR2"); }, none},
      {"banner-bnr1", [] { return WithBanner("BNR1"); }, none},
      {"japanese-names", [&] { return japanese; }, none},
      {"count-ffffffff", Nested, [](Seed& s) { s.Word(0, 2, 0xFFFFFFFF); }},
      {"count-zero", Nested, [](Seed& s) { s.Word(0, 2, 0); }},
      {"next-self", Nested, [](Seed& s) { s.Word(1, 2, 1); }},
      {"next-backwards", Nested, [](Seed& s) { s.Word(3, 2, 0); }},
      {"next-past-parent", Nested, [](Seed& s) { s.Word(3, 2, 0x7FFFFFFF); }},
      {"root-is-file", Nested, [](Seed& s) { s.Word(0, 0, 0); }},
      {"name-offset-past", Nested, [](Seed& s) { s.Word(4, 0, 0x00FFFFFF); }},
      {"length-2gib", Nested, [](Seed& s) { s.Word(2, 2, 0x80000000); }},
      {"offset-2gib", Nested, [](Seed& s) { s.Word(4, 1, 0xFFFFFFF0); }},
      {"toc-offset-past", Nested, [](Seed& s) { s.Be32(layout::kTocOffsetField, 0x7FFFFFF0); }},
      {"toc-size-2gib", Nested, [](Seed& s) { s.Be32(layout::kTocSizeField, 0x80000000); }},
      {"toc-before-dol", Nested, [](Seed& s) { s.Be32(layout::kDolOffsetField, s.built.tocOffset + 8); }},
      {"hostile-names", [] { return Named({"..", "a/../../b", "C:x", ".", "back\\slash"}); }, none},
      {"long-name", [] { return Named({std::string(3000, 'n')}); }, none},
      {"name-without-nul", Nested,
       [](Seed& s) { s.bytes[s.built.tocOffset + s.built.tocSize - 1] = 'z'; }},
      {"banner-100-bytes",
       [] {
         auto desc = WithBanner("BNR2");
         desc.banner->lengthInToc = 100;
         return desc;
       },
       none},
      {"banner-cut", [] { return WithBanner("BNR2"); }, [](Seed& s) { s.bytes.resize(s.bytes.size() - 4000); }},
      {"truncated-toc", Nested, [](Seed& s) { s.bytes.resize(s.built.tocOffset + 20); }},
      {"header-only", Base, [](Seed& s) { s.bytes.resize(layout::kTocSizeField + 4); }},
      {"tiny", Base, [](Seed& s) { s.bytes.resize(10); }},
      {"garbage-gaps", Gaps, none},
      {"files-overlap", Gaps, [](Seed& s) { s.Word(4, 1, s.built.entries[1].offset + 3); }},
      {"file-inside-toc", Gaps, [](Seed& s) { s.Word(3, 1, s.built.tocOffset + 4); }},
      {"file-inside-dol", Gaps, [](Seed& s) { s.Word(1, 1, s.built.dolOffset + 2); }},
      {"file-past-end", Gaps, [](Seed& s) { s.Word(3, 2, 0x100000); }},
      {"toc-size-short", Gaps, [](Seed& s) { s.Be32(layout::kTocSizeField, 12); }},
  };
  for (const Entry& e : entries) {
    Seed seed = Compact(e.desc(), scratch);
    e.damage(seed);
    Write(readDir, e.name, seed.bytes);
    Seed full = Full(e.desc(), scratch);
    e.damage(full);
    Write(writeDir, e.name, CutSystemArea(full.bytes));
  }
  Write(readDir, "empty", "");
  Write(writeDir, "empty", "");

  const std::filesystem::path containerDir = std::filesystem::path(argv[1]) / "fuzz_containers";
  std::filesystem::create_directories(containerDir);
  builder::ImageSpec small = Base();
  small.root = {Node::Sized("a.bin", 3000, 1), Node::Sized("b.bin", 9000, 2)};
  small.gapBetweenFiles = 3000;
  small.junkGaps = true;
  small.imageSize = 0x28000;
  builder::BuildImage(small, scratch);
  const std::string disc = builder::ReadWholeFile(scratch);
  Write(containerDir, "ciso", testing::MakeCiso(disc, 512));
  Write(containerDir, "gcz", testing::MakeGcz(disc, 0x4000));
  Write(containerDir, "rvz-packed", testing::MakeSignedWia(disc, {true, false, 0x8000, true}).bytes);
  Write(containerDir, "rvz-zstd-packed", testing::MakeSignedWia(disc, {true, true, 0x8000, true}).bytes);
  std::filesystem::remove(scratch);
  std::printf("%zu seeds each written to %s and %s\n", std::size(entries) + 1, readDir.c_str(), writeDir.c_str());
  return 0;
}
