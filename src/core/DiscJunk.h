#pragma once
// The junk of a pressed disc: the bytes that fill the space between and after the files. A
// lagged Fibonacci generator (521 words, lag 32, xor) makes them, restarted at every 32 KiB
// boundary of the disc with a seed worked out from the game ID, the disc number and the
// sector's index. RVZ files store junk as a seed and a length; the builder puts junk into the
// gaps of test images.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vesper {

inline constexpr std::uint32_t kJunkSectorSize = 0x8000;

class JunkGenerator {
 public:
  static constexpr std::size_t kSeedWords = 17;
  using Seed = std::array<std::uint32_t, kSeedWords>;

  // The seed of the 32 KiB sector with that index on the disc whose first four header bytes
  // are gameId and whose disc number (header byte 6) is discNumber.
  static Seed SeedFor(std::span<const unsigned char, 4> gameId, unsigned char discNumber, std::uint32_t sector);

  // Starts the stream of that seed at its first byte.
  void Start(const Seed& seed);
  // Moves on by n bytes of the stream.
  void Skip(std::uint64_t n);
  // The next out.size() bytes of the stream.
  void Generate(std::span<unsigned char> out);

 private:
  static constexpr std::size_t kWords = 521;
  static constexpr std::size_t kBytes = kWords * 4;
  void Step();

  std::array<std::uint32_t, kWords> words_{};
  std::size_t position_ = 0;  // bytes of the current words already given out
};

// The junk a pressed disc holds at offset (any offset, any length: sectors are reseeded as the
// span crosses their boundaries).
void FillDiscJunk(std::span<const unsigned char, 4> gameId, unsigned char discNumber, std::uint64_t offset,
                  std::span<unsigned char> out);

}  // namespace vesper
