#pragma once
// The command line of redar-service: one command word, then flags ("--flag value" or "--flag=value").
// Each command's flags are rows of one table (cli_options.cpp): the parser, the usage text and the
// range checks are made from it, and the defaults are the members' own initial values.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/limits.hpp"
#include "log/log.hpp"

namespace redar::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

// Where the metadata and the file contents are kept. The data directory holds whatever of them is
// local (and the download-link key of a SQLite database); it may be left out only when both are
// elsewhere, as for a service instance that keeps nothing of its own.
struct StorageOptions {
  std::filesystem::path data_dir;
  // postgresql://[user@]host[:port]/database[?…], without a password (which libpq takes from
  // PGPASSWORD or a password file); empty: SQLite in the data directory.
  std::string database;
  // s3://BUCKET[/PREFIX] (endpoint and keys from AWS_*); empty: the data directory's content/.
  std::string content;
  bool remote() const { return !database.empty() && !content.empty(); }
};

struct ServeOptions : StorageOptions {
  std::string host = "127.0.0.1";
  int port = 47800;
  std::vector<std::string> allowed_origins;  // besides redar://localhost
  // The origin clients reach the service at (behind a proxy: the proxy's), which the download links
  // name; empty: the listening address, or the request's Host on a wildcard address.
  std::string public_origin;
  // Addresses of proxies whose X-Forwarded-For is believed: a request from one of them is counted
  // for the sign-in throttles at the client address the proxy appended.
  std::vector<std::string> trusted_proxies;
  std::int64_t max_upload = 2 * kGiB;
  std::int64_t token_ttl = 7 * 24 * 3600;
  std::int64_t link_ttl = 300;
  // How long a resumable upload lasts after the last bytes it received (and a finished one still
  // names the file it made).
  std::int64_t upload_expiry = 24 * 3600;
  int threads = 32;
  // Threads that run every socket (reading heads and bodies, writing answers); 0: half the CPUs this
  // process may run on, at least 2 and at most 8.
  int io_threads = 0;
  // What each connection may take: the head deadline (a TLS handshake counts as part of the first
  // head), the idle times and least rates of bodies and answers, and the connection caps. Their
  // defaults are the HTTP layer's own.
  http::Limits limits;
  // HTTPS: a PEM certificate chain and its private key (both, or neither).
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  // Milliseconds a sign-in waits for its password check to start before it is answered 503.
  int sign_in_wait = 1000;
  // Bytes of recent folder listings kept for reuse while their owner's items are unchanged; 0: none.
  std::int64_t listing_cache = 8 * 1024 * 1024;
  // With S3 content: hand out download links signed for the object store itself, so that the bytes
  // never pass through the service.
  bool direct_downloads = false;
  // The key file that signs download links (made on first use); empty: link.key in the data
  // directory. Instances behind one address share one.
  std::filesystem::path link_key;
  // The least severe events the log writes.
  log::Level log_level = log::Level::Info;
  // One line per request: empty, none; "-", the standard error; else a file, appended to.
  std::string access_log;
};

struct AccountOptions : StorageOptions {
  std::string email;
  std::optional<std::int64_t> quota;
};

// gc and check. The grace is how old an object without a row must be before it counts as an orphan,
// and how long an upload in flight must go without progress before it counts as dead.
//
// The default, six hours, outlasts the longest quiet spell of an upload that is still alive. An
// upload to S3 shows progress once per 8 MiB part, and `serve` lets a body go on at its least rate
// of 500 bytes a second, at which one part takes 4.7 hours; a file on the local disk shows it every
// 1 MiB. The gap between an object's commit and its row is far shorter (one transaction). The rest
// allows for the clocks of this machine and of the object store disagreeing. Orphans are rare and
// wait six hours more at the worst, which costs only their bytes for that long.
inline constexpr std::int64_t kDefaultGraceSeconds = 6 * 3600;

struct MaintenanceOptions : StorageOptions {
  std::int64_t grace_seconds = kDefaultGraceSeconds;
  // gc: the change feed's retention. A removal entry goes once it is both older than the days and
  // behind its account's newest N changes; a cursor from before it then starts the feed again.
  std::int64_t changes_days = 30;
  std::int64_t changes_kept = 1000000;
};

enum class Kind { Serve, CreateAccount, SetPassword, SetQuota, Gc, Check, Help, Version };

struct Command {
  Kind kind = Kind::Help;
  ServeOptions serve;
  AccountOptions account;
  MaintenanceOptions maintenance;
};

inline constexpr std::int64_t kDefaultQuota = 5 * kGiB;

Command parse(const std::vector<std::string>& args);
std::string usage();
// "redar-service <version>": the build's project version, as --version prints it.
std::string version_line();

// A byte count: decimal digits with an optional K, M, G or T (powers of 1024).
std::int64_t parse_bytes(const std::string& text);
// The same, written back: the largest of those units that divides it ("2G", "1536", "0").
std::string format_bytes(std::int64_t bytes);

// One flag of a command as the usage text and the README describe it.
struct OptionDoc {
  std::string flag;          // "--head-timeout"
  std::string value;         // "SECONDS"; empty for a switch
  std::string default_text;  // "20", "2G", "off", "required", or "" when there is none to show
  std::string help;          // what it does
  std::string range;         // "1 to 600", or empty
  bool repeatable = false;
  bool required = false;
};
// The command words, in the order the usage lists them, and the flags each takes.
const std::vector<std::string>& command_words();
std::vector<OptionDoc> options_of(const std::string& command_word);

}  // namespace redar::cli
