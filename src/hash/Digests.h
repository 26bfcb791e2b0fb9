#pragma once
// CRC32, MD5 and SHA-1 as computed by zlib and OpenSSL's libcrypto, one incremental hasher
// each, and the digests of a run as a value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesper::hash {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;

// Which of the three digests a run computes (a bit each); every one unless asked otherwise.
enum DigestSet : unsigned { kCrc32 = 1, kMd5 = 2, kSha1 = 4, kAllDigests = kCrc32 | kMd5 | kSha1 };

// The set named by a comma-separated list of "crc32", "md5" and "sha1" (any order, case
// ignored); nullopt for an empty list or a name that is none of them.
std::optional<DigestSet> ParseDigestSet(std::string_view list);

struct Digests {
  DigestSet computed = kAllDigests;  // the others stay zero
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  Md5Digest md5{};
  Sha1Digest sha1{};
};

// Lower-case hex: the CRC32 as 8 digits (most significant first), digests byte by byte.
std::string Crc32Hex(std::uint32_t crc);
std::string Hex(std::span<const std::uint8_t> bytes);

class Crc32 {
 public:
  void Update(std::span<const std::uint8_t> bytes);
  std::uint32_t Value() const { return crc_; }

 private:
  std::uint32_t crc_ = 0;
};

// MD5 or SHA-1 through libcrypto's EVP interface (which picks the CPU's SHA instructions).
class EvpHasher {
 public:
  enum class Kind { Md5, Sha1 };
  explicit EvpHasher(Kind kind);
  ~EvpHasher();
  EvpHasher(const EvpHasher&) = delete;
  EvpHasher& operator=(const EvpHasher&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // Writes the digest (16 or 20 bytes) into out; the hasher is spent afterwards.
  void Final(std::span<std::uint8_t> out);

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

}  // namespace vesper::hash
