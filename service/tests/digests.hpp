#pragma once
// The SHA-256 of bytes as the service writes it (lower-case hex), computed apart from the service.
#include <sodium.h>

#include <string>

namespace redar::testing {

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace redar::testing
