#pragma once
// Credentials: Argon2id password hashes, random bearer tokens of which only a hash is stored, and
// the throttles that slow down repeated failed sign-ins (per e-mail and per client address).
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
// Password checks for sign-ins run on a few hashing threads of their own, at a lower scheduling
// priority than the request workers, so that a flood of sign-ins cannot take the processor from
// other requests. A check that cannot start within `wait` (or finds the queue full) is not made.
// Constant work whether or not the account exists: pass nullptr as the hash for an unknown e-mail.
enum class Check { Match, Mismatch, Busy };
Check check_password(const std::string* hash, std::string_view password, std::chrono::milliseconds wait);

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

// After `free_failures` failed sign-ins for one key (an e-mail, or a client address), each further
// attempt must wait 2^(n - free) seconds (at most kMaxDelay) after the last failure; an attempt
// inside that window is refused without checking the password. Attempts in flight count as
// failures until they end, so simultaneous attempts cannot pass the limit together. A success
// clears the record when `success_clears`; records are forgotten kForget after their last failure.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kMaxDelay{300};
  static constexpr std::chrono::seconds kForget{3600};

  explicit LoginThrottle(int free_failures = 3, bool success_clears = true)
      : free_failures_(free_failures), success_clears_(success_clears) {}

  // Zero when an attempt may proceed now (it is then in flight until `finish`), otherwise how long to wait.
  std::chrono::seconds begin(const std::string& key, Clock::time_point now);
  void finish(const std::string& key, bool succeeded, Clock::time_point now);
  // Ends an attempt in flight that was not decided (refused elsewhere, or not checked).
  void cancel(const std::string& key);

 private:
  struct Record {
    int failures = 0;
    int in_flight = 0;
    Clock::time_point last;
  };
  int free_failures_;
  bool success_clears_;
  std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace redar::auth
