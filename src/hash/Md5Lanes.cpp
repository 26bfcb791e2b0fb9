#include "hash/Md5Lanes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace vesper::hash {

namespace {

static_assert(std::endian::native == std::endian::little, "the lanes load message words as they lie in memory");

constexpr std::uint32_t kStart[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

alignas(64) constexpr std::uint8_t kIdleBlock[64] = {};

// W lanes of 32 bits; GCC lowers the operators to whatever registers the target has.
template <int W>
struct Vec {
  typedef std::uint32_t Type __attribute__((vector_size(W * 4)));
};

// The words of x and y picked by mask (an index below W takes x's word, from W on y's).
// (Taken and given by reference: a vector passed by value outside its target's code changes the
// calling convention.)
template <class V>
[[gnu::always_inline]] inline void Pick(V& out, const V& x, const V& y, const V& mask) {
#if defined(__clang__)
  // clang has no shuffle of two vectors by a mask vector; the only build that uses it (the
  // fuzzers') needs no speed here.
  constexpr unsigned kWords = sizeof(V) / 4;
  for (unsigned e = 0; e < kWords; ++e) out[e] = mask[e] < kWords ? x[mask[e]] : y[mask[e] - kWords];
#else
  out = __builtin_shuffle(x, y, mask);
#endif
}

// A W x W matrix of words, one row per vector, transposed in place: log2(W) rounds, each
// interleaving the halves of row i and row i + W/2 into rows 2i and 2i + 1.
template <int W>
[[gnu::always_inline]] inline void Transpose(typename Vec<W>::Type* rows) {
  using V = typename Vec<W>::Type;
  V low, high;
  #pragma GCC unroll 16
  for (int i = 0; i < W / 2; ++i) {
    low[2 * i] = static_cast<std::uint32_t>(i);
    low[2 * i + 1] = static_cast<std::uint32_t>(i + W);
    high[2 * i] = static_cast<std::uint32_t>(i + W / 2);
    high[2 * i + 1] = static_cast<std::uint32_t>(i + W / 2 + W);
  }
  #pragma GCC unroll 16
  for (int round = 1; round < W; round *= 2) {
    V next[W];
    #pragma GCC unroll 16
    for (int i = 0; i < W / 2; ++i) {
      Pick(next[2 * i], rows[i], rows[i + W / 2], low);
      Pick(next[2 * i + 1], rows[i], rows[i + W / 2], high);
    }
    #pragma GCC unroll 16
    for (int i = 0; i < W; ++i) rows[i] = next[i];
  }
}

// The kernel: `state` holds A, B, C, D of W lanes (W words each); each lane whose pointer is
// set advances by count blocks read from there; the others are computed on a block of zeros and
// left as they were. Inlined into one function per target below.
template <int W>
[[gnu::always_inline]] inline void CompressLanes(std::uint32_t* state, const std::uint8_t* const* blocks,
                                                 std::size_t count) {
  using V = typename Vec<W>::Type;
  const std::uint8_t* at[W];
  std::size_t step[W];
  #pragma GCC unroll 16
  for (int l = 0; l < W; ++l) {
    at[l] = blocks[l] ? blocks[l] : kIdleBlock;
    step[l] = blocks[l] ? 64 : 0;
  }
  V a, b, c, d;
  std::memcpy(&a, state + 0 * W, sizeof a);
  std::memcpy(&b, state + 1 * W, sizeof b);
  std::memcpy(&c, state + 2 * W, sizeof c);
  std::memcpy(&d, state + 3 * W, sizeof d);

  for (std::size_t n = 0; n < count; ++n) {
    // Word w of every lane's block side by side: each W words of the blocks, one row per lane,
    // transposed.
    V m[16];
    #pragma GCC unroll 16
    for (int k = 0; k < 16 / W; ++k) {
      V rows[W];
      #pragma GCC unroll 16
      for (int l = 0; l < W; ++l) std::memcpy(&rows[l], at[l] + 4 * W * k, sizeof(V));
      Transpose<W>(rows);
      #pragma GCC unroll 16
      for (int j = 0; j < W; ++j) m[W * k + j] = rows[j];
    }
    #pragma GCC unroll 16
    for (int l = 0; l < W; ++l) at[l] += step[l];

    const V a0 = a, b0 = b, c0 = c, d0 = d;
#if defined(__clang__)
#define VESPER_KEEP_APART(v) (void)0
#else
#define VESPER_KEEP_APART(v) asm("" : "+x"(v))
#endif
    // a + K + M does not wait for the step before; the empty asm keeps the compiler from
    // folding f in earlier, which would put an extra addition on the chain from step to step.
#define VESPER_MD5_STEP(f, a, b, c, d, i, g, s)         \
  do {                                                  \
    V early = a + (kSine[i] + m[g]);                    \
    VESPER_KEEP_APART(early);                           \
    const V t = early + (f);                            \
    a = b + ((t << (s)) | (t >> (32 - (s))));           \
  } while (0)
#define VESPER_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define VESPER_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define VESPER_H(b, c, d) ((b) ^ (c) ^ (d))
#define VESPER_I(b, c, d) ((c) ^ ((b) | ~(d)))
#define VESPER_ROUND(F, i0, g0, g1, g2, g3, s0, s1, s2, s3) \
  VESPER_MD5_STEP(F(b, c, d), a, b, c, d, i0 + 0, g0, s0);  \
  VESPER_MD5_STEP(F(a, b, c), d, a, b, c, i0 + 1, g1, s1);  \
  VESPER_MD5_STEP(F(d, a, b), c, d, a, b, i0 + 2, g2, s2);  \
  VESPER_MD5_STEP(F(c, d, a), b, c, d, a, i0 + 3, g3, s3)

    VESPER_ROUND(VESPER_F, 0, 0, 1, 2, 3, 7, 12, 17, 22);
    VESPER_ROUND(VESPER_F, 4, 4, 5, 6, 7, 7, 12, 17, 22);
    VESPER_ROUND(VESPER_F, 8, 8, 9, 10, 11, 7, 12, 17, 22);
    VESPER_ROUND(VESPER_F, 12, 12, 13, 14, 15, 7, 12, 17, 22);
    VESPER_ROUND(VESPER_G, 16, 1, 6, 11, 0, 5, 9, 14, 20);
    VESPER_ROUND(VESPER_G, 20, 5, 10, 15, 4, 5, 9, 14, 20);
    VESPER_ROUND(VESPER_G, 24, 9, 14, 3, 8, 5, 9, 14, 20);
    VESPER_ROUND(VESPER_G, 28, 13, 2, 7, 12, 5, 9, 14, 20);
    VESPER_ROUND(VESPER_H, 32, 5, 8, 11, 14, 4, 11, 16, 23);
    VESPER_ROUND(VESPER_H, 36, 1, 4, 7, 10, 4, 11, 16, 23);
    VESPER_ROUND(VESPER_H, 40, 13, 0, 3, 6, 4, 11, 16, 23);
    VESPER_ROUND(VESPER_H, 44, 9, 12, 15, 2, 4, 11, 16, 23);
    VESPER_ROUND(VESPER_I, 48, 0, 7, 14, 5, 6, 10, 15, 21);
    VESPER_ROUND(VESPER_I, 52, 12, 3, 10, 1, 6, 10, 15, 21);
    VESPER_ROUND(VESPER_I, 56, 8, 15, 6, 13, 6, 10, 15, 21);
    VESPER_ROUND(VESPER_I, 60, 4, 11, 2, 9, 6, 10, 15, 21);
#undef VESPER_ROUND
#undef VESPER_I
#undef VESPER_H
#undef VESPER_G
#undef VESPER_F
#undef VESPER_MD5_STEP
#undef VESPER_KEEP_APART

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }

  alignas(64) std::uint32_t out[4][W];
  std::memcpy(out[0], &a, sizeof a);
  std::memcpy(out[1], &b, sizeof b);
  std::memcpy(out[2], &c, sizeof c);
  std::memcpy(out[3], &d, sizeof d);
  #pragma GCC unroll 16
  for (int l = 0; l < W; ++l) {
    if (!blocks[l]) continue;
    #pragma GCC unroll 16
    for (int r = 0; r < 4; ++r) state[r * W + l] = out[r][l];
  }
}

void CompressPlain(std::uint32_t* state, const std::uint8_t* const* blocks, std::size_t count) {
  CompressLanes<4>(state, blocks, count);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void CompressAvx2(std::uint32_t* state, const std::uint8_t* const* blocks,
                                          std::size_t count) {
  CompressLanes<8>(state, blocks, count);
}

[[gnu::target("avx512f")]] void CompressAvx512(std::uint32_t* state, const std::uint8_t* const* blocks,
                                               std::size_t count) {
  CompressLanes<16>(state, blocks, count);
}
#endif

}  // namespace

bool Md5Lanes::Supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::Best:
    case Kernel::Plain: return true;
#if defined(__x86_64__)
    case Kernel::Avx2: return __builtin_cpu_supports("avx2");
    case Kernel::Avx512: return __builtin_cpu_supports("avx512f");
#else
    default: return false;
#endif
  }
  return false;
}

Md5Lanes::Md5Lanes(std::size_t lanes, Kernel kernel) : lanes_(lanes) {
  if (kernel == Kernel::Best) {
    kernel = Supported(Kernel::Avx512) ? Kernel::Avx512 : Supported(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Plain;
  }
  if (!Supported(kernel)) throw std::invalid_argument("MD5 lanes: this CPU lacks the kernel's instructions");
  switch (kernel) {
#if defined(__x86_64__)
    case Kernel::Avx512: width_ = 16, compress_ = CompressAvx512; break;
    case Kernel::Avx2: width_ = 8, compress_ = CompressAvx2; break;
#endif
    default: width_ = 4, compress_ = CompressPlain; break;
  }
  const std::size_t groups = (lanes + width_ - 1) / width_;
  state_.resize(groups * 4 * width_);
  blocks_.resize(groups * width_);
  counts_.resize(groups * width_);
  for (std::size_t lane = 0; lane < lanes; ++lane) Reset(lane);
}

void Md5Lanes::Reset(std::size_t lane) {
  lanes_.at(lane) = Lane{};
  std::uint32_t* state = GroupState(lane / width_);
  for (int r = 0; r < 4; ++r) state[r * width_ + lane % width_] = kStart[r];
}

void Md5Lanes::Run(std::size_t group, std::size_t count) {
  compress_(GroupState(group), blocks_.data() + group * width_, count);
}

void Md5Lanes::Update(std::span<const std::span<const std::uint8_t>> input) {
  if (input.size() > lanes_.size()) throw std::out_of_range("MD5 lanes: more inputs than lanes");
  std::fill(blocks_.begin(), blocks_.end(), nullptr);
  std::fill(counts_.begin(), counts_.end(), 0);

  // First the blocks that bytes held back from earlier calls complete, one pass per group.
  bool held = false;
  std::vector<std::span<const std::uint8_t>>& rest = rest_;
  rest.assign(input.begin(), input.end());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    Lane& lane = lanes_[i];
    lane.length += rest[i].size();
    if (lane.tailLength == 0 || rest[i].empty()) continue;
    const std::size_t take = std::min(64 - lane.tailLength, rest[i].size());
    std::memcpy(lane.tail.data() + lane.tailLength, rest[i].data(), take);
    lane.tailLength += take;
    rest[i] = rest[i].subspan(take);
    if (lane.tailLength == 64) {
      blocks_[i] = lane.tail.data();
      lane.tailLength = 0;
      held = true;
    }
  }
  const std::size_t groups = blocks_.size() / width_;
  if (held) {
    for (std::size_t g = 0; g < groups; ++g) {
      const auto first = blocks_.begin() + static_cast<std::ptrdiff_t>(g * width_);
      if (std::any_of(first, first + static_cast<std::ptrdiff_t>(width_), [](auto* p) { return p != nullptr; })) {
        Run(g, 1);
      }
    }
    std::fill(blocks_.begin(), blocks_.end(), nullptr);
  }

  // Then the whole blocks, each group in passes as long as the shortest lane with blocks left;
  // what is left over waits in the lane.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::size_t whole = rest[i].size() / 64;
    if (whole) blocks_[i] = rest[i].data();
    counts_[i] = whole;
    const std::size_t over = rest[i].size() % 64;
    if (over) {
      std::memcpy(lanes_[i].tail.data(), rest[i].data() + whole * 64, over);
      lanes_[i].tailLength = over;
    }
  }
  for (std::size_t g = 0; g < groups; ++g) {
    for (;;) {
      std::size_t count = 0;
      for (std::size_t l = g * width_; l < (g + 1) * width_; ++l) {
        if (counts_[l] && (count == 0 || counts_[l] < count)) count = counts_[l];
      }
      if (count == 0) break;
      Run(g, count);
      for (std::size_t l = g * width_; l < (g + 1) * width_; ++l) {
        if (!counts_[l]) continue;
        counts_[l] -= count;
        blocks_[l] = counts_[l] ? blocks_[l] + count * 64 : nullptr;
      }
    }
  }
}

Md5Digest Md5Lanes::Final(std::size_t lane) {
  Lane& at = lanes_.at(lane);
  // The held bytes, 0x80, zeros up to 8 bytes short of a block's end, the length in bits.
  std::uint8_t pad[128] = {};
  std::memcpy(pad, at.tail.data(), at.tailLength);
  pad[at.tailLength] = 0x80;
  const std::size_t size = at.tailLength < 56 ? 64 : 128;
  const std::uint64_t bits = at.length * 8;
  for (int i = 0; i < 8; ++i) pad[size - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));

  std::fill(blocks_.begin(), blocks_.end(), nullptr);
  blocks_[lane] = pad;
  Run(lane / width_, size / 64);
  blocks_[lane] = nullptr;

  const std::uint32_t* state = GroupState(lane / width_);
  Md5Digest digest{};
  for (int r = 0; r < 4; ++r) {
    const std::uint32_t word = state[r * width_ + lane % width_];
    for (int i = 0; i < 4; ++i) {
      digest[static_cast<std::size_t>(4 * r + i)] = static_cast<std::uint8_t>(word >> (8 * i));
    }
  }
  return digest;
}

}  // namespace vesper::hash
