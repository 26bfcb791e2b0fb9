/*
 * Hashes the whole span in one call, keeping no context between calls.
 */
#include "Sha1.h"

#include <openssl/evp.h>

namespace vesper {

Sha1Digest Sha1Of(std::span<const unsigned char> bytes) {
  Sha1Digest digest{};
  unsigned int length = 0;
  // SHA-1 writes 20 bytes, exactly the size of digest.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

}  // namespace vesper
