/*
 * Feeds bytes to an OpenSSL digest and returns the result as text. The constructor starts the
 * digest, update() may follow in pieces of any size, and hex() ends it. A failed OpenSSL call
 * throws std::runtime_error.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace redar::sync::local {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defined here because the unique_ptr can delete State only where it is complete.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context, data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) throw std::runtime_error("SHA-256 final failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Two digits a byte: 32 bytes give 64 characters.
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xF];
  }
  return text;
}

}  // namespace redar::sync::local
