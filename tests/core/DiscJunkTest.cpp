// The disc's junk generator: a known stretch of a known disc, and the same bytes whichever way
// a stretch is cut into reads.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <algorithm>
#include <vector>

#include "core/DiscJunk.h"

using namespace vesper;

namespace {

constexpr std::array<unsigned char, 4> kGame = {'G', 'V', 'S', 'E'};

std::vector<unsigned char> Junk(std::uint64_t offset, std::size_t n, unsigned char disc = 0) {
  std::vector<unsigned char> out(n);
  FillDiscJunk(kGame, disc, offset, out);
  return out;
}

}  // namespace

TEST(DiscJunk, KnownStretchesOfAKnownDisc) {
  // Bytes that dolphin-tool packs as junk when it finds them on a disc with this game ID (the
  // container interop test shows it on whole gaps).
  struct Case {
    std::uint64_t offset;
    unsigned char disc;
    std::array<unsigned char, 8> bytes;
  };
  const Case cases[] = {
      {0x0, 0, {0x19, 0x5F, 0xF7, 0xA0, 0xB2, 0x8B, 0x3E, 0xAD}},
      {0x8000 * 3 + 0x1234, 0, {0xE9, 0x78, 0x5E, 0x69, 0x45, 0x4A, 0x81, 0x44}},
      {0x0, 1, {0x4E, 0xB6, 0x6A, 0xAF, 0x20, 0x3B, 0x66, 0x4D}},
  };
  for (const Case& c : cases) {
    const auto got = Junk(c.offset, 8, c.disc);
    EXPECT_EQ(std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()), got) << "offset " << c.offset;
  }
}

TEST(DiscJunk, AStretchReadsTheSameWhereverItIsCut) {
  // One sector's stream in pieces of every awkward size: the generator's 2084-byte turns and
  // the word boundaries fall inside pieces.
  const auto seed = JunkGenerator::SeedFor(kGame, 0, 5);
  JunkGenerator g;
  g.Start(seed);
  std::vector<unsigned char> whole(0x8000);
  g.Generate(whole);
  for (std::size_t cut : {1u, 3u, 2083u, 2084u, 2085u}) {
    g.Start(seed);
    std::vector<unsigned char> parts(whole.size());
    for (std::size_t at = 0; at < parts.size(); at += cut) g.Generate(std::span(parts).subspan(at, std::min(cut, parts.size() - at)));
    EXPECT_EQ(parts, whole) << "cut every " << cut;
    g.Start(seed);
    g.Skip(cut);
    std::vector<unsigned char> tail(whole.size() - cut);
    g.Generate(tail);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + cut)) << "skip " << cut;
  }
  // Across sectors, which reseed.
  const std::uint64_t start = 0x8000 - 1001;
  const auto across = Junk(start, 2 * 0x8000 + 5000);
  for (std::size_t cut : {1001u, 1002u, 40000u}) {
    std::vector<unsigned char> parts;
    for (std::size_t at = 0; at < across.size(); at += cut) {
      const auto part = Junk(start + at, std::min(cut, across.size() - at));
      parts.insert(parts.end(), part.begin(), part.end());
    }
    EXPECT_EQ(parts, across) << "cut every " << cut;
  }
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), Junk(5 * 0x8000, 0x8000).begin()));
  // The disc number is part of the seed.
  EXPECT_NE(Junk(0, 64, 0), Junk(0, 64, 1));
}
