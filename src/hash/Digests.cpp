/*
 * Turns digests into hex, parses the list of digests to compute, and wraps zlib's CRC32 and
 * libcrypto's MD5 and SHA-1. Each hasher carries its state from one Update to the next, so where
 * the input is split does not change the result. The libcrypto context sits behind a private
 * struct, which keeps OpenSSL out of the header.
 */
#include "hash/Digests.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace vesper::hash {

std::string Crc32Hex(std::uint32_t crc) {
  // Eight digits and the terminating zero.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", crc);
  return buf;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<DigestSet> ParseDigestSet(std::string_view list) {
  unsigned set = 0;
  for (;;) {
    // Without a comma, substr takes the whole rest. An empty list or a trailing comma ("md5,")
    // leaves an empty name and so gives nullopt; a repeated name sets the same bit again.
    const std::size_t comma = list.find(',');
    std::string name(list.substr(0, comma));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "crc32") set |= kCrc32;
    else if (name == "md5") set |= kMd5;
    else if (name == "sha1" || name == "sha-1") set |= kSha1;
    else return std::nullopt;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return static_cast<DigestSet>(set);
}

void Crc32::Update(std::span<const std::uint8_t> bytes) {
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, bytes.data(), bytes.size()));
}

struct EvpHasher::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

EvpHasher::EvpHasher(Kind kind) : ctx_(std::make_unique<Context>()) {
  ctx_->md = EVP_MD_CTX_new();
  const EVP_MD* type = kind == Kind::Md5 ? EVP_md5() : EVP_sha1();
  // ctx_ is already built, so a throw here still frees the context.
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, type, nullptr) != 1) throw std::runtime_error("libcrypto: no digest");
}

EvpHasher::~EvpHasher() = default;

void EvpHasher::Update(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

void EvpHasher::Final(std::span<std::uint8_t> out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &length);
  // A shorter out gets only the digest's first bytes.
  for (std::size_t i = 0; i < out.size() && i < length; ++i) out[i] = digest[i];
}

}  // namespace vesper::hash
