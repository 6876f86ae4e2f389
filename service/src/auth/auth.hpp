#pragma once
// Credentials: Argon2id password hashes, random bearer tokens of which only a hash is stored, and
// the throttle that slows down repeated failed sign-ins for one e-mail.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace redar::auth {

inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMinPasswordBytes = 8;

// Argon2id in libsodium's string form (salt and parameters included).
std::string hash_password(std::string_view password);
// Constant work whether or not the account exists: pass nullptr as the hash for an unknown e-mail.
bool verify_password(const std::string* hash, std::string_view password);

struct Token {
  std::string text;  // handed to the client once
  std::string hash;  // what the database keeps (32 raw bytes)
};
Token new_token();
std::string token_hash(std::string_view token);
// The token of an "Authorization: Bearer <token>" header value, or empty.
std::string bearer(std::string_view header_value);

// E-mails are trimmed and compared without regard to ASCII case.
std::string normalise_email(std::string_view email);

// After kFreeFailures failed sign-ins for one e-mail, each further attempt must wait 2^(n - free)
// seconds (at most kMaxDelay) after the last failure; an attempt inside that window is refused
// without checking the password. A success clears the record.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 3;
  static constexpr std::chrono::seconds kMaxDelay{300};

  // Zero when an attempt may proceed now, otherwise how long to wait.
  std::chrono::seconds wait_time(const std::string& key, Clock::time_point now);
  void failed(const std::string& key, Clock::time_point now);
  void succeeded(const std::string& key);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace redar::auth
