#include "Adler32.h"

#include <immintrin.h>
#include <zlib.h>

#include <algorithm>

namespace vesper {

namespace {

constexpr std::uint32_t kBase = 65521;
// Bytes summed between reductions: zlib's bound (5552, the most for which the second sum cannot
// pass 2^32 from sums below kBase), rounded down to whole vectors.
constexpr std::size_t kRun = 5552 / 32 * 32;

std::uint32_t WithZlib(std::span<const unsigned char> bytes, std::uint32_t adler) {
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    adler = static_cast<std::uint32_t>(adler32_z(adler, bytes.data(), n));
    bytes = bytes.subspan(n);
  }
  return adler;
}

std::uint64_t Sum(__m256i v) __attribute__((target("avx2")));
std::uint64_t Sum(__m256i v) {
  // Eight 32-bit lanes added in 64 bits.
  const __m256i low = _mm256_unpacklo_epi32(v, _mm256_setzero_si256());
  const __m256i high = _mm256_unpackhi_epi32(v, _mm256_setzero_si256());
  const __m256i s = _mm256_add_epi64(low, high);
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

std::uint32_t WithAvx2(std::span<const unsigned char> bytes, std::uint32_t adler) __attribute__((target("avx2")));
std::uint32_t WithAvx2(std::span<const unsigned char> bytes, std::uint32_t adler) {
  std::uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                           13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const unsigned char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 32) {
    const std::size_t n = std::min(left, kRun) / 32;
    // Per vector of 32 bytes x0..x31: s2 += 32 * s1 + (32 x0 + 31 x1 + ... + x31); s1 += the bytes.
    __m256i v1 = zero, v2 = zero, v1Before = zero;  // lanes whose sums are the run's parts
    for (std::size_t i = 0; i < n; ++i, p += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      v1Before = _mm256_add_epi32(v1Before, v1);
      v1 = _mm256_add_epi32(v1, _mm256_sad_epu8(x, zero));
      v2 = _mm256_add_epi32(v2, _mm256_madd_epi16(_mm256_maddubs_epi16(x, weights), ones));
    }
    const std::uint64_t bytesSum = Sum(v1);
    const std::uint64_t weighted = Sum(v2) + 32 * Sum(v1Before) + std::uint64_t{32} * n * s1;
    s2 = static_cast<std::uint32_t>((s2 + weighted) % kBase);
    s1 = static_cast<std::uint32_t>((s1 + bytesSum) % kBase);
    left -= n * 32;
  }
  return WithZlib({p, left}, (s2 << 16) | s1);
}

}  // namespace

std::uint32_t Adler32(std::span<const unsigned char> bytes, std::uint32_t adler) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? WithAvx2(bytes, adler) : WithZlib(bytes, adler);
}

}  // namespace vesper
