#pragma once
// The command line of redar-service: one command word, then flags ("--flag value" or "--flag=value").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace redar::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

struct ServeOptions {
  std::filesystem::path data_dir;
  std::string host = "127.0.0.1";
  int port = 47800;
  std::vector<std::string> allowed_origins;  // besides redar://localhost
  std::int64_t max_upload = 2 * kGiB;
  std::int64_t token_ttl = 7 * 24 * 3600;
  std::int64_t link_ttl = 300;
  int threads = 32;
  // Threads that run every socket (reading heads and bodies, writing answers); 0: half the CPUs this
  // process may run on, at least 2 and at most 8.
  int io_threads = 0;
  // Seconds a request head may take to arrive, from its first byte (or the connection's start); a
  // TLS handshake counts as part of the first head.
  int head_timeout = 20;
  // A request body: seconds without a byte, and the least bytes per second once the body has run for
  // one such window.
  int body_idle_timeout = 20;
  std::int64_t body_min_rate = 500;
  // An answer: the same two limits for its sending.
  int send_idle_timeout = 20;
  std::int64_t send_min_rate = 500;
  // Open connections from one client address, and in all (0: from the open-file limit).
  int max_connections_per_address = 256;
  int max_connections = 0;
  // HTTPS: a PEM certificate chain and its private key (both, or neither).
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  // Milliseconds a sign-in waits for its password check to start before it is answered 503.
  int sign_in_wait = 1000;
  // Bytes of recent folder listings kept for reuse while their owner's items are unchanged; 0: none.
  std::int64_t listing_cache = 8 * 1024 * 1024;
};

struct AccountOptions {
  std::filesystem::path data_dir;
  std::string email;
  std::optional<std::int64_t> quota;
};

enum class Kind { Serve, CreateAccount, SetPassword, SetQuota, Help, Version };

struct Command {
  Kind kind = Kind::Help;
  ServeOptions serve;
  AccountOptions account;
};

inline constexpr std::int64_t kDefaultQuota = 5 * kGiB;

Command parse(const std::vector<std::string>& args);
std::string usage();
// "redar-service <version>": the build's project version, as --version prints it.
std::string version_line();

// A byte count: decimal digits with an optional K, M, G or T (powers of 1024).
std::int64_t parse_bytes(const std::string& text);
// scheme://host[:port] without a path; the form browsers send in Origin.
bool valid_origin(const std::string& origin);

}  // namespace redar::cli
