#pragma once
// SHA-1 of a piece of memory (the containers' header hashes), through libcrypto.

#include <array>
#include <cstdint>
#include <span>

namespace vesper {

using Sha1Digest = std::array<unsigned char, 20>;

Sha1Digest Sha1Of(std::span<const unsigned char> bytes);

}  // namespace vesper
