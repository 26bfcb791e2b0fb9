#pragma once
// MD5 of several independent streams at once. MD5 cannot be split inside one stream, but the
// steps are the same for every stream, so streams run side by side in the lanes of the vector
// registers: 16 with AVX-512, 8 with AVX2, 4 with the SSE2 every x86-64 has. A pass costs about
// as much whether one lane or all of them have data. The kernel is picked from the CPU when the
// object is made; the build needs no CPU flags. One thread uses an object at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hash/Digests.h"

namespace vesper::hash {

class Md5Lanes {
 public:
  enum class Kernel { Best, Plain, Avx2, Avx512 };
  // Whether this CPU runs the kernel (Best and Plain always).
  static bool Supported(Kernel kernel);

  // Room for `lanes` streams, each started empty.
  explicit Md5Lanes(std::size_t lanes, Kernel kernel = Kernel::Best);

  std::size_t Lanes() const { return lanes_.size(); }
  // The lanes one pass of the kernel advances.
  std::size_t Width() const { return width_; }

  // Starts a new, empty stream in lane.
  void Reset(std::size_t lane);
  // Appends input[i] to the stream of lane i, for the first input.size() lanes (an empty span
  // appends nothing). The whole 64-byte blocks of all lanes are hashed together; the bytes of a
  // block not yet complete wait in the lane for the next call.
  void Update(std::span<const std::span<const std::uint8_t>> input);
  // The digest of lane's stream. The lane needs a Reset before it takes bytes again.
  Md5Digest Final(std::size_t lane);

  using Compress = void (*)(std::uint32_t* state, const std::uint8_t* const* blocks, std::size_t count);

 private:
  struct Lane {
    std::uint64_t length = 0;
    std::array<std::uint8_t, 64> tail{};
    std::size_t tailLength = 0;
  };

  std::uint32_t* GroupState(std::size_t group) { return state_.data() + group * 4 * width_; }
  // Advances the lanes of `blocks` (width_ per group, null for a lane left alone) by count
  // blocks each.
  void Run(std::size_t group, std::size_t count);

  std::size_t width_ = 0;
  Compress compress_ = nullptr;
  std::vector<Lane> lanes_;
  std::vector<std::uint32_t> state_;  // per group of width_ lanes: A, B, C, D of each lane
  std::vector<const std::uint8_t*> blocks_;
  std::vector<std::size_t> counts_;
  std::vector<std::span<const std::uint8_t>> rest_;  // what Update has yet to take of each input
};

}  // namespace vesper::hash
