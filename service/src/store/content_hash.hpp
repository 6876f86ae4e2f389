#pragma once
// The content hash of a file (lower-case hex SHA-256), computed as the bytes pass by, so that no
// content is ever read again for it.
#include <sodium.h>

#include <cstddef>
#include <string>

namespace redar {

class ContentHasher {
 public:
  ContentHasher();
  void add(const char* data, std::size_t size);
  // The hash of everything added; the hasher is spent afterwards.
  std::string finish();

 private:
  crypto_hash_sha256_state state_;
};

}  // namespace redar
