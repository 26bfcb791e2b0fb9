// Writes the images the benchmarks run on.
//   bench-image full OUT      a full-size disc: 1,459,978,240 bytes, about 2,000 files in 150 folders
//                             and one 100 MB file
//   bench-image junk OUT      the full disc with a pressed disc's junk in its gaps
//   bench-image mixed OUT     the same with its files a mix of random, low-entropy (text-like) and
//                             repetitive data, for the conversions' rows
//   bench-image entries OUT   a table of 100,000 entries: files in nested folders, names up to 60 bytes
//   bench-image wipe OUT      100,000 small files with gaps between them
//   bench-image gaps OUT      a full-size disc with 20,000 files of 1 to 73 KiB in 32 KiB slots:
//                             garbage in the gap after each file (up to 32 KiB) and in the free
//                             space after the last file
//   bench-image shelf OUT N   a disc of about 180 MiB (VESPER_BENCH_MIB sets another size) whose
//                             game code holds N: one of the library scan's, files and junk

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builder/ImageBuilder.h"
#include "core/Layout.h"

using namespace vesper::builder;

namespace {

constexpr std::uint64_t kFullDiscSize = vesper::layout::kStandardDiscSize;

ImageSpec FullDisc() {
  ImageSpec desc;
  desc.gameName = "Vesper Benchmark Disc";
  desc.dol = SampleImageSpec().dol;  // a DOL with a header other tools accept
  desc.dolRoom = 2 << 20;
  desc.alignment = 0x8000;
  desc.imageSize = kFullDiscSize;
  // One 100 MB file, then 150 folders of 13 or 14 files: 2,000 files of about 650 KB, filling
  // most of the disc.
  desc.root.push_back(Node::Sized("movie.thp", 100'000'000, 99));
  std::uint32_t seed = 1;
  for (int f = 0; f < 150; ++f) {
    Node folder = Node::Folder("folder" + std::to_string(f), {});
    const int files = f < 50 ? 14 : 13;
    for (int i = 0; i < files; ++i) {
      const std::uint64_t size = 400000 + (seed * 7919u) % 500000;
      folder.children.push_back(Node::Sized("file" + std::to_string(i) + ".bin", size, seed++));
    }
    desc.root.push_back(std::move(folder));
  }
  return desc;
}

// Bytes like text: a small alphabet, some letters far more often than others.
std::string LowEntropy(std::uint64_t size, std::uint32_t seed) {
  static constexpr char kLetters[] = "eeeeeeetttttaaaaooooiiinnnsssrrhhldcumfpgwybvk      \n";
  std::string out(size, ' ');
  std::uint64_t x = 0x9E3779B97F4A7C15ULL * (seed + 1);
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = kLetters[x % (sizeof kLetters - 1)];
  }
  return out;
}

// A record of 64 to 1,000 bytes over and over, a counter in each copy.
std::string Repetitive(std::uint64_t size, std::uint32_t seed) {
  std::string record = LowEntropy(64 + seed % 937, seed * 31);
  std::string out;
  out.reserve(size);
  for (std::uint32_t n = 0; out.size() < size; ++n) {
    std::memcpy(record.data(), &n, sizeof n);
    out += record;
  }
  out.resize(size);
  return out;
}

// The full disc with its junk, each file random, low-entropy or repetitive in turn.
ImageSpec MixedDisc() {
  ImageSpec desc = FullDisc();
  desc.junkGaps = true;
  int n = 0;
  for (Node& folder : desc.root) {
    for (Node& file : folder.children) {
      if (n % 3 == 1) file.data = LowEntropy(file.size, file.seed);
      if (n % 3 == 2) file.data = Repetitive(file.size, file.seed);
      ++n;
    }
  }
  return desc;
}

// 100 folders of 200 files; sizes spread evenly, so the gaps after them are too.
ImageSpec GappedDisc() {
  ImageSpec desc;
  desc.gameName = "Vesper Wipe Benchmark";
  desc.dol = SampleImageSpec().dol;
  desc.alignment = 0x8000;
  desc.imageSize = kFullDiscSize;
  desc.fillGaps = true;
  std::uint32_t n = 0;
  for (int f = 0; f < 100; ++f) {
    Node folder = Node::Folder("folder" + std::to_string(f), {});
    for (int i = 0; i < 200; ++i, ++n) {
      const std::uint64_t size = 1024 + (n * 7919u) % (72 * 1024);
      folder.children.push_back(Node::Sized("file" + std::to_string(i) + ".bin", size, n));
    }
    desc.root.push_back(std::move(folder));
  }
  return desc;
}

std::string LongName(const std::string& base, int i) {
  std::string name = base + std::to_string(i) + "_";
  while (name.size() < static_cast<std::size_t>(20 + i % 41)) name += static_cast<char>('a' + (i + name.size()) % 26);
  return name;  // 20 to 60 bytes
}

ImageSpec ManyEntries(bool gaps) {
  ImageSpec desc;
  desc.gameName = "Vesper Table Benchmark";
  desc.dol = SampleImageSpec().dol;
  desc.alignment = 4;
  desc.gapBetweenFiles = gaps ? 64 : 0;
  desc.fillGaps = gaps;
  // 100 folders, each with 10 subfolders of 98 files: 100 + 1,000 + 98,000 entries, plus 899 files
  // at the root, 99,999 entries after the root in all.
  int n = 0;
  for (int a = 0; a < 100; ++a) {
    Node outer = Node::Folder(LongName("dir", a), {});
    for (int b = 0; b < 10; ++b) {
      Node inner = Node::Folder(LongName("sub", b), {});
      for (int c = 0; c < 98; ++c, ++n) inner.children.push_back(Node::Sized(LongName("f", n), 100 + n % 900, n));
      outer.children.push_back(std::move(inner));
    }
    desc.root.push_back(std::move(outer));
  }
  for (int r = 0; r < 899; ++r) desc.root.push_back(Node::Sized(LongName("top", r), 256, r));
  return desc;
}

ImageSpec ShelfDisc(int n) {
  const char* mib = std::getenv("VESPER_BENCH_MIB");
  const std::uint64_t size = (mib ? std::strtoull(mib, nullptr, 10) : 180) << 20;
  ImageSpec desc;
  desc.gameCode = "GV" + std::to_string(n % 10) + "E";
  desc.gameName = "Vesper Shelf Disc " + std::to_string(n);
  desc.dol = SampleImageSpec().dol;
  desc.alignment = 0x8000;
  desc.junkGaps = true;
  desc.gapBetweenFiles = 40000;
  desc.imageSize = size;
  // Files fill about two thirds of the disc; junk the rest.
  const std::uint64_t fileSize = std::max<std::uint64_t>(size / 48, 4096);
  for (int i = 0; i < 32; ++i) {
    desc.root.push_back(Node::Sized("file" + std::to_string(i) + ".bin", fileSize, static_cast<std::uint32_t>(n * 100 + i)));
  }
  return desc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "shelf") == 0)) {
    std::fprintf(stderr, "usage: bench-image full|junk|mixed|entries|wipe|gaps OUT, or shelf OUT N\n");
    return 2;
  }
  const std::string kind = argv[1];
  ImageSpec desc;
  if (kind == "full") desc = FullDisc();
  else if (kind == "junk") {
    // The full disc with a pressed disc's junk in its gaps, for the containers' rows.
    desc = FullDisc();
    desc.junkGaps = true;
  }
  else if (kind == "mixed") desc = MixedDisc();
  else if (kind == "entries") desc = ManyEntries(false);
  else if (kind == "wipe") desc = ManyEntries(true);
  else if (kind == "gaps") desc = GappedDisc();
  else if (kind == "shelf" && argc == 4) desc = ShelfDisc(std::atoi(argv[3]));
  else {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  const BuiltImage built = BuildImage(desc, argv[2]);
  std::printf("%s: %llu bytes, %zu entries\n", argv[2], static_cast<unsigned long long>(built.imageSize), built.entries.size());
  return 0;
}
