#pragma once
// Adler-32 (zlib's checksum, which GCZ keeps for every block), 32 bytes at a time where the CPU
// has AVX2 and through zlib elsewhere. The same value as zlib's adler32() for any input.

#include <cstdint>
#include <span>

namespace vesper {

// The checksum of bytes, continuing from adler (1 for a new run, as zlib starts).
std::uint32_t Adler32(std::span<const unsigned char> bytes, std::uint32_t adler = 1);

}  // namespace vesper
