#pragma once
// The disc the container tests store: the sample image with its files aligned to 32 KiB and a
// pressed disc's junk in every gap, about 2 MB. Helpers open a container file and read a whole
// disc through a DiscReader in pieces of an awkward size.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "builder/ImageBuilder.h"
#include "core/FileHandle.h"
#include "core/Sha1.h"
#include "core/formats/DiscReader.h"
#include "hash/Digests.h"

namespace vesper::testing {

inline builder::ImageSpec JunkDiscSpec() {
  builder::ImageSpec desc = builder::SampleImageSpec(3);
  desc.fillGaps = false;
  desc.junkGaps = true;
  desc.alignment = 0x8000;
  desc.gapBetweenFiles = 5000;
  desc.tailGap = 0x40000 + 777;
  return desc;
}

// The junk disc built at path with its size rounded up to whole 32 KiB sectors, as a pressed
// disc's is (a peer drops the last bytes of a disc whose size is not a multiple of four).
inline builder::BuiltImage BuildSectorDisc(const std::filesystem::path& path) {
  builder::ImageSpec desc = JunkDiscSpec();
  desc.tailGap = 0;
  const std::uint64_t end = builder::BuildImage(desc, path).imageSize;
  desc.imageSize = (end + 0x40000 + 0x7FFF) / 0x8000 * 0x8000;
  return builder::BuildImage(desc, path);
}

// The peers the interop tests run as black boxes, where installed.
inline constexpr const char* kDolphinTool = "/usr/games/dolphin-tool";
inline bool HaveProgram(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The SHA-1 of bytes in lower-case hex, as the peers and our own commands print it.
inline std::string Sha1Hex(const std::string& bytes) {
  return hash::Hex(Sha1Of({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}));
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  UniqueFile f(std::fopen(path.c_str(), "wb"));
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
}

// A file opened for reading and the disc reader over it.
struct OpenedDisc {
  UniqueFile file;
  DiscOpen open;
  DiscReader* operator->() const { return open.reader.get(); }
};

inline OpenedDisc OpenDisc(const std::filesystem::path& path) {
  OpenedDisc d;
  d.file.reset(std::fopen(path.c_str(), "rb"));
  if (d.file) d.open = OpenDiscReader(d.file.get());
  return d;
}

// The disc's first n bytes, read in pieces of step bytes.
inline std::string ReadDisc(DiscReader& reader, std::uint64_t n, std::size_t step = 100003) {
  std::string out(n, '\0');
  for (std::uint64_t at = 0; at < n; at += step) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(step, n - at));
    reader.ReadAt(at, std::span(reinterpret_cast<unsigned char*>(out.data() + at), take));
  }
  return out;
}

}  // namespace vesper::testing
