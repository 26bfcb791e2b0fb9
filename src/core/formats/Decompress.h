#pragma once
// The compressions the containers use, each through its own library: zlib (GCZ), bzip2, LZMA
// and LZMA2 (raw streams with the properties the file stores), Zstandard. Each decodes one
// stored block into exactly out.size() bytes; anything else (a stream that ends early, one
// that would give more, damaged data) is false with the reason in why.

#include <cstdint>
#include <span>
#include <string>

namespace vesper {

bool InflateZlib(std::span<const unsigned char> in, std::span<unsigned char> out, std::string& why);
bool DecodeBzip2(std::span<const unsigned char> in, std::span<unsigned char> out, std::string& why);
// properties: LZMA's five bytes (lc/lp/pb and the dictionary size) or LZMA2's one.
bool DecodeLzma(bool lzma2, std::span<const unsigned char> properties, std::span<const unsigned char> in,
                std::span<unsigned char> out, std::string& why);
bool DecodeZstd(std::span<const unsigned char> in, std::span<unsigned char> out, std::string& why);

}  // namespace vesper
