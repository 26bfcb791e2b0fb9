/*
 * Fills a span sector by sector: a seed is worked out, stretched to the 521-word state, and bytes
 * are read from that state until it is used up and stepped. Start must come before Skip or
 * Generate, since xor keeps an all-zero state at zero. Both move position_, which may rest at
 * kBytes: the step waits until another byte is wanted.
 */
#include "DiscJunk.h"

#include <algorithm>
#include <cstring>

namespace vesper {

JunkGenerator::Seed JunkGenerator::SeedFor(std::span<const unsigned char, 4> gameId, unsigned char discNumber,
                                           std::uint32_t sector) {
  const std::uint32_t key = ((std::uint32_t{gameId[2]} << 24) | (std::uint32_t{gameId[1]} << 16) |
                             (((std::uint32_t{gameId[3]} + gameId[2]) & 0xFF) << 8) |
                             ((std::uint32_t{gameId[0]} + gameId[1]) & 0xFF)) ^
                            discNumber;
  std::uint32_t n = key * 0x260BCD5u ^ sector * 0x1EF29123u;
  Seed seed{};
  for (std::uint32_t& word : seed) {
    for (int bit = 0; bit < 32; ++bit) {
      // The top bit of each new n enters at bit 31 and moves down, so the first one drawn ends as
      // bit 0.
      n = n * 0x5D588B65u + 1;
      word = (word >> 1) | (n & 0x80000000u);
    }
  }
  seed[16] ^= (seed[0] >> 9) ^ (seed[16] << 23);
  return seed;
}

void JunkGenerator::Step() {
  // Done in place, so order matters: the first 32 words need words 489 to 520 before the second
  // loop changes them.
  for (std::size_t i = 0; i < 32; ++i) words_[i] ^= words_[i + kWords - 32];
  for (std::size_t i = 32; i < kWords; ++i) words_[i] ^= words_[i - 32];
}

void JunkGenerator::Start(const Seed& seed) {
  std::copy(seed.begin(), seed.end(), words_.begin());
  for (std::size_t i = kSeedWords; i < kWords; ++i) {
    words_[i] = (words_[i - 17] << 23) ^ (words_[i - 16] >> 9) ^ words_[i - 1];
  }
  for (int i = 0; i < 4; ++i) Step();
  position_ = 0;
}

void JunkGenerator::Skip(std::uint64_t n) {
  while (n > 0) {
    if (position_ == kBytes) {
      Step();
      position_ = 0;
    }
    // From a fresh start, Skip(5000) steps twice and leaves position_ at 5000 - 2 * 2084 = 832.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBytes - position_));
    position_ += take;
    n -= take;
  }
}

void JunkGenerator::Generate(std::span<unsigned char> out) {
  auto byteOf = [](std::uint32_t word, std::size_t which) -> unsigned char {
    // A word gives its bits 24-31, 18-25, 8-15 and 0-7, in that order.
    static constexpr int kShift[4] = {24, 18, 8, 0};
    return static_cast<unsigned char>(word >> kShift[which]);
  };
  std::size_t at = 0;
  while (at < out.size()) {
    if (position_ == kBytes) {
      Step();
      position_ = 0;
    }
    if (position_ % 4 == 0 && out.size() - at >= 4) {
      // Whole words while they last.
      const std::size_t words = std::min((out.size() - at) / 4, (kBytes - position_) / 4);
      const std::uint32_t* w = &words_[position_ / 4];
      // The four bytes as one big-endian word, which the compiler turns into vector code.
      unsigned char* dst = out.data() + at;
      for (std::size_t i = 0; i < words; ++i) {
        // Three of the bytes already sit in place; the shift by 2 brings bits 18-25 down to 16-23.
        const std::uint32_t big = (w[i] & 0xff00ffffu) | ((w[i] >> 2) & 0x00ff0000u);
        const std::uint32_t inOrder = __builtin_bswap32(big);
        std::memcpy(dst + 4 * i, &inOrder, 4);
      }
      at += words * 4;
      position_ += words * 4;
    } else {
      out[at++] = byteOf(words_[position_ / 4], position_ % 4);
      ++position_;
    }
  }
}

void FillDiscJunk(std::span<const unsigned char, 4> gameId, unsigned char discNumber, std::uint64_t offset,
                  std::span<unsigned char> out) {
  JunkGenerator generator;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::uint64_t here = offset + at;
    // For offset 0x7FF0 and 32 bytes, 16 come from the end of sector 0 and 16 from the start of
    // sector 1.
    const std::uint64_t inSector = here % kJunkSectorSize;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - at, kJunkSectorSize - inSector));
    generator.Start(JunkGenerator::SeedFor(gameId, discNumber, static_cast<std::uint32_t>(here / kJunkSectorSize)));
    generator.Skip(inSector);
    generator.Generate(out.subspan(at, take));
    at += take;
  }
}

}  // namespace vesper
