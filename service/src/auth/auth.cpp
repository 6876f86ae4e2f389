#include "auth/auth.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <semaphore>
#include <stdexcept>

namespace redar::auth {

namespace {

// Argon2id with 19 MiB and two passes (a common interactive setting). At most two hashes run at
// once, so concurrent sign-ins cannot push the service's memory far up.
constexpr unsigned long long kOps = 2;
constexpr std::size_t kMem = 19u * 1024u * 1024u;
std::counting_semaphore<2> hashing_slots(2);

struct Slot {
  Slot() { hashing_slots.acquire(); }
  ~Slot() { hashing_slots.release(); }
};

const std::string& dummy_hash() {
  static const std::string hash = hash_password("not a password of anyone");
  return hash;
}

}  // namespace

std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  Slot slot;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOps, kMem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("out of memory while hashing a password");
  return out;
}

bool verify_password(const std::string* hash, std::string_view password) {
  const std::string& h = hash ? *hash : dummy_hash();
  bool ok;
  {
    Slot slot;
    ok = crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
  }
  return ok && hash != nullptr;
}

Token new_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes, sizeof bytes);
  Token t{text, {}};
  t.hash = token_hash(t.text);
  return t;
}

std::string token_hash(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string bearer(std::string_view v) {
  constexpr std::string_view scheme = "bearer ";
  if (v.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(v[i])) != scheme[i]) return {};
  v.remove_prefix(scheme.size());
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return std::string(v);
}

std::string normalise_email(std::string_view email) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!email.empty() && space(email.front())) email.remove_prefix(1);
  while (!email.empty() && space(email.back())) email.remove_suffix(1);
  std::string out(email);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::chrono::seconds LoginThrottle::wait_time(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(key);
  if (it == records_.end() || it->second.failures < kFreeFailures) return std::chrono::seconds(0);
  int excess = std::min(it->second.failures - kFreeFailures, 16);
  auto delay = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << excess), kMaxDelay);
  auto ready = it->second.last + delay;
  if (now >= ready) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(ready - now);
}

void LoginThrottle::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Keep the table bounded: forget records whose delay has long passed.
  if (records_.size() > 10000) {
    std::erase_if(records_, [&](const auto& r) { return now - r.second.last > 2 * kMaxDelay; });
  }
  auto& r = records_[key];
  r.failures += 1;
  r.last = now;
}

void LoginThrottle::succeeded(const std::string& key) {
  std::lock_guard lock(mutex_);
  records_.erase(key);
}

}  // namespace redar::auth
