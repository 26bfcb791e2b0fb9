#include "hash/Md5Lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "hash/Digests.h"

namespace vesper::hash {
namespace {

Md5Digest OpenSslMd5(std::span<const std::uint8_t> bytes) {
  EvpHasher md5(EvpHasher::Kind::Md5);
  md5.Update(bytes);
  Md5Digest out{};
  md5.Final(out);
  return out;
}

std::vector<std::uint8_t> Noise(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// A stream and the sizes it is handed over in, cycled.
struct Stream {
  std::size_t size;
  std::vector<std::size_t> chunks;
};

const Stream kStreams[] = {
    {0, {64}},
    {1, {1}},
    {55, {55}},        // the length still fits the last block
    {56, {56}},        // it does not: one more block
    {63, {63}},
    {64, {64}},
    {65, {65}},
    {192, {1, 63}},    // held bytes complete a block exactly
    {1000, {7}},
    {5000, {100, 28}},
    {130, {130}},
    {(3 << 20) + 5, {(1 << 20) + 1}},  // chunk ends off the 64-byte grid
    {2 << 20, {1 << 20}},
};

// Every stream of the table through `lanes` lanes at once: stream s goes to lane s % lanes,
// after the one before it there has ended, so lanes start over while the others are midway.
// Each call hands every lane with bytes left its next chunk.
void HashTable(Md5Lanes::Kernel kernel, std::size_t lanes) {
  Md5Lanes md5(lanes, kernel);
  const std::size_t n = std::size(kStreams);
  std::vector<std::vector<std::uint8_t>> data;
  for (std::size_t s = 0; s < n; ++s) data.push_back(Noise(kStreams[s].size, static_cast<unsigned>(s)));
  std::vector<std::deque<std::size_t>> queue(lanes);
  for (std::size_t s = 0; s < n; ++s) queue[s % lanes].push_back(s);
  std::vector<std::size_t> offset(lanes, 0), turn(lanes, 0);

  for (bool busy = true; busy;) {
    busy = false;
    std::vector<std::span<const std::uint8_t>> input(lanes);
    for (std::size_t l = 0; l < lanes; ++l) {
      if (queue[l].empty()) continue;
      const std::size_t s = queue[l].front();
      if (offset[l] == data[s].size() && turn[l] > 0) {  // ended: check it, start the next one
        EXPECT_EQ(Hex(md5.Final(l)), Hex(OpenSslMd5(data[s]))) << "size " << data[s].size() << " lane " << l;
        md5.Reset(l);
        queue[l].pop_front();
        offset[l] = turn[l] = 0;
        if (queue[l].empty()) continue;
      }
      const Stream& stream = kStreams[queue[l].front()];
      const auto& bytes = data[queue[l].front()];
      const std::size_t take = std::min(stream.chunks[turn[l]++ % stream.chunks.size()], bytes.size() - offset[l]);
      input[l] = std::span(bytes).subspan(offset[l], take);
      offset[l] += take;
      busy = true;
    }
    md5.Update(input);
  }
}

TEST(Md5Lanes, MatchesOpenSslForEveryKernelAndLaneCount) {
  for (const auto kernel : {Md5Lanes::Kernel::Plain, Md5Lanes::Kernel::Avx2, Md5Lanes::Kernel::Avx512}) {
    if (!Md5Lanes::Supported(kernel)) continue;
    for (const std::size_t lanes : {1, 5, 20}) {
      SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << ", " << lanes << " lanes");
      HashTable(kernel, lanes);
    }
  }
}

}  // namespace
}  // namespace vesper::hash
