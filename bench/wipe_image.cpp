// Writes the images the wipe benchmark runs on, each with a table of 100,000 files.
//   bench-wipe-image disc OUT    a full-size disc (1,459,978,240 bytes): 100 folders of 1,000 files
//                                of 0.5 to 8 KiB in 8 KiB slots, garbage in every gap and in the
//                                free space after the last file
//   bench-wipe-image dense OUT   100,000 files of 100 to 1,000 bytes with 64-byte gaps: many tiny
//                                gaps, few bytes

#include <cstdio>
#include <string>

#include "builder/ImageBuilder.h"
#include "core/Layout.h"

using namespace vesper::builder;

namespace {

constexpr std::uint64_t kFullDiscSize = vesper::layout::kStandardDiscSize;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

ImageSpec Layout(bool fullDisc) {
  ImageSpec desc;
  desc.gameName = "Vesper Wipe Benchmark";
  desc.dol = SampleImageSpec().dol;
  desc.fillGaps = true;
  if (fullDisc) {
    desc.alignment = 0x2000;
    desc.imageSize = kFullDiscSize;
  } else {
    desc.alignment = 4;
    desc.gapBetweenFiles = 64;
  }
  std::uint32_t n = 0;
  for (int f = 0; f < kFolders; ++f) {
    Node folder = Node::Folder("folder" + std::to_string(f), {});
    for (int i = 0; i < kFilesPerFolder; ++i, ++n) {
      const std::uint64_t size = fullDisc ? 512 + (n * 7919u) % 7681 : 100 + (n * 7919u) % 901;
      folder.children.push_back(Node::Sized("file" + std::to_string(i) + ".bin", size, n));
    }
    desc.root.push_back(std::move(folder));
  }
  return desc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 3 ? argv[1] : "";
  if (kind != "disc" && kind != "dense") {
    std::fprintf(stderr, "usage: bench-wipe-image disc|dense OUT\n");
    return 2;
  }
  const BuiltImage built = BuildImage(Layout(kind == "disc"), argv[2]);
  std::size_t files = 0;
  for (const auto& e : built.entries) files += e.folder ? 0 : 1;
  std::printf("%s: %llu bytes, %zu entries, %zu files\n", argv[2], static_cast<unsigned long long>(built.imageSize),
              built.entries.size(), files);
  return 0;
}
