// The vector Adler-32 against zlib's: lengths around its vector and reduction steps, bytes that
// push its sums hardest (all 0xff), and a run continued from an earlier value.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "core/formats/Adler32.h"

namespace {

std::uint32_t Zlib(const std::vector<unsigned char>& bytes, std::uint32_t adler = 1) {
  if (bytes.empty()) return adler;  // zlib answers 1 for no buffer at all
  return static_cast<std::uint32_t>(adler32_z(adler, bytes.data(), bytes.size()));
}

}  // namespace

TEST(Adler32, AgreesWithZlib) {
  std::mt19937 random(7);
  for (const std::size_t length : {0, 1, 31, 32, 33, 5503, 5504, 5505, 5552, 11008, 32768, 70001, 2 << 20}) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> noise(length), full(length, 0xff);
    for (unsigned char& b : noise) b = static_cast<unsigned char>(random());
    EXPECT_EQ(vesper::Adler32(noise), Zlib(noise));
    EXPECT_EQ(vesper::Adler32(full), Zlib(full));
    // Continuing from a value near the modulus in both halves.
    EXPECT_EQ(vesper::Adler32(full, 0xfff0fff0), Zlib(full, 0xfff0fff0));
  }
}
