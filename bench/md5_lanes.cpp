// MD5 speed: OpenSSL on one stream against the lanes with 1 to 16 streams side by side (each
// stream its own 1 MiB buffer, fed 1 MiB at a time). Prints MB of all streams together per
// second of this thread's CPU time, so other work on the machine does not skew the figures.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hash/Digests.h"
#include "hash/Md5Lanes.h"

using namespace vesper::hash;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kRounds = 256;  // MiB per stream

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const Md5Lanes::Kernel kernel = argc > 1 && std::string(argv[1]) == "plain" ? Md5Lanes::Kernel::Plain
                                  : argc > 1 && std::string(argv[1]) == "avx2" ? Md5Lanes::Kernel::Avx2
                                                                               : Md5Lanes::Kernel::Best;
  std::vector<std::vector<std::uint8_t>> buffers(16, std::vector<std::uint8_t>(kChunk));
  for (std::size_t s = 0; s < buffers.size(); ++s) {
    for (std::size_t i = 0; i < kChunk; ++i) buffers[s][i] = static_cast<std::uint8_t>(i * 131 + s * 7 + (i >> 9));
  }

  const std::size_t rounds = kRounds / 4;
  double start = CpuSeconds();
  EvpHasher openssl(EvpHasher::Kind::Md5);
  for (std::size_t r = 0; r < rounds; ++r) openssl.Update(buffers[0]);
  Md5Digest sink{};
  openssl.Final(sink);
  std::printf("openssl md5, 1 stream:   %7.0f MB/s\n",
              static_cast<double>(rounds * kChunk) / (CpuSeconds() - start) / 1e6);

  for (const std::size_t lanes : {1, 2, 4, 8, 16}) {
    Md5Lanes md5(lanes, kernel);
    std::vector<std::span<const std::uint8_t>> input;
    for (std::size_t s = 0; s < lanes; ++s) input.emplace_back(buffers[s]);
    start = CpuSeconds();
    for (std::size_t r = 0; r < rounds; ++r) md5.Update(input);
    for (std::size_t s = 0; s < lanes; ++s) sink[s] ^= md5.Final(s)[s];
    std::printf("lanes (width %2zu), %2zu streams: %7.0f MB/s\n", md5.Width(), lanes,
                static_cast<double>(lanes * rounds * kChunk) / (CpuSeconds() - start) / 1e6);
  }
  return sink[0] == 0x5a ? 1 : 0;  // keeps the digests alive
}
