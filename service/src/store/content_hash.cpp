#include "store/content_hash.hpp"

namespace redar {

ContentHasher::ContentHasher() {
  crypto_hash_sha256_init(&state_);
}

void ContentHasher::add(const char* data, std::size_t size) {
  crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data), size);
}

std::string ContentHasher::finish() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace redar
