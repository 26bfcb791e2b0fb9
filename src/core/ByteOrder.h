/*
 * Builds and splits numbers with shifts, one byte at a time, so the result is the same on any host
 * and p needs no alignment. The 64-bit functions join two 32-bit halves. No length is passed: the
 * caller provides 2, 4 or 8 bytes at p.
 */
#pragma once
// Byte-order helpers: big-endian for the disc's own structures and WIA/RVZ, little-endian for
// the GCZ and CISO headers.

#include <cstddef>
#include <cstdint>

namespace vesper {

inline std::uint32_t ReadBe32(const unsigned char* p) {
  // Each byte is widened before its shift: an unsigned char alone would promote to int, where 0xC2
  // << 24 does not fit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::uint16_t ReadBe16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline void WriteBe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline void WriteBe16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

inline std::uint64_t ReadBe64(const unsigned char* p) { return (std::uint64_t{ReadBe32(p)} << 32) | ReadBe32(p + 4); }

inline void WriteBe64(unsigned char* p, std::uint64_t v) {
  WriteBe32(p, static_cast<std::uint32_t>(v >> 32));
  WriteBe32(p + 4, static_cast<std::uint32_t>(v));
}

inline std::uint32_t ReadLe32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

inline std::uint64_t ReadLe64(const unsigned char* p) { return ReadLe32(p) | (std::uint64_t{ReadLe32(p + 4)} << 32); }

}  // namespace vesper
