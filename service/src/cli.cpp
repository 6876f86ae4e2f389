#include "cli.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <limits>
#include <map>

namespace redar::cli {

namespace {

std::int64_t parse_int(const std::string& text, const std::string& flag, std::int64_t min, std::int64_t max) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    throw UsageError(flag + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

void parse_listen(const std::string& text, ServeOptions& o) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw UsageError("--listen needs HOST:PORT");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  o.host = host;
  o.port = static_cast<int>(parse_int(text.substr(colon + 1), "--listen port", 0, 65535));
}

// Flags that stand alone, without a value.
bool switch_flag(const std::string& name) {
  return name == "--direct-downloads";
}

// Splits "--flag=value" and "--flag value" into pairs; a switch gets the value "yes".
std::multimap<std::string, std::string> flags(const std::vector<std::string>& args) {
  std::multimap<std::string, std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.rfind("--", 0) != 0) throw UsageError("unexpected argument: " + a);
    auto eq = a.find('=');
    if (switch_flag(a.substr(0, eq))) {
      if (eq != std::string::npos) throw UsageError(a.substr(0, eq) + " takes no value");
      out.emplace(a, "yes");
    } else if (eq != std::string::npos) {
      out.emplace(a.substr(0, eq), a.substr(eq + 1));
    } else {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      out.emplace(a, args[++i]);
    }
  }
  return out;
}

std::string take(std::multimap<std::string, std::string>& f, const std::string& name, bool required) {
  auto n = f.count(name);
  if (n > 1) throw UsageError(name + " given more than once");
  if (n == 0) {
    if (required) throw UsageError(name + " is required");
    return {};
  }
  auto it = f.find(name);
  auto v = it->second;
  f.erase(it);
  if (v.empty()) throw UsageError(name + " needs a value");
  return v;
}

// Every value of a flag that may be given more than once, in the order given.
std::vector<std::string> take_all(std::multimap<std::string, std::string>& f, const std::string& name) {
  std::vector<std::string> out;
  auto [first, last] = f.equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  f.erase(name);
  return out;
}

void no_more(const std::multimap<std::string, std::string>& f) {
  if (!f.empty()) throw UsageError("unknown option: " + f.begin()->first);
}

// A PostgreSQL URL; one that holds a password is refused, since every user of the machine can read
// a command line.
std::string database_url(const std::string& url) {
  if (url.rfind("postgresql://", 0) != 0 && url.rfind("postgres://", 0) != 0)
    throw UsageError("--database needs a postgresql:// URL");
  const auto authority = url.substr(url.find("://") + 3);
  const auto at = authority.substr(0, authority.find_first_of("/?")).rfind('@');
  const bool password_in_authority = at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos;
  const auto query = url.find('?');
  const bool password_in_query =
      query != std::string::npos && ("&" + url.substr(query + 1)).find("&password=") != std::string::npos;
  if (password_in_authority || password_in_query)
    throw UsageError(
        "--database must not hold a password (a command line is visible to every user): "
        "give it in PGPASSWORD or a password file (PGPASSFILE, ~/.pgpass)");
  return url;
}

// --data-dir, --database and --content; the data directory may be left out only when both the
// database and the content are elsewhere.
void take_storage(std::multimap<std::string, std::string>& f, StorageOptions& o) {
  if (auto v = take(f, "--database", false); !v.empty()) o.database = database_url(v);
  if (auto v = take(f, "--content", false); !v.empty()) {
    if (v.rfind("s3://", 0) != 0) throw UsageError("--content needs s3://BUCKET[/PREFIX]");
    o.content = v;
  }
  o.data_dir = take(f, "--data-dir", !o.remote());
}

}  // namespace

std::string one_line(const std::string& message) {
  std::string out;
  bool broken = false;
  for (char c : message) {
    if (c == '\n' || c == '\r') {
      broken = true;
      continue;
    }
    if (broken && (c == ' ' || c == '\t')) continue;
    if (broken) {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      if (!out.empty()) out += ' ';
      broken = false;
    }
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

std::int64_t parse_bytes(const std::string& text) {
  std::string digits = text;
  std::int64_t unit = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K':
        unit = 1LL << 10;
        break;
      case 'M':
        unit = 1LL << 20;
        break;
      case 'G':
        unit = 1LL << 30;
        break;
      case 'T':
        unit = 1LL << 40;
        break;
      default:
        break;
    }
    if (unit != 1) digits.pop_back();
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v < 0 ||
      v > std::numeric_limits<std::int64_t>::max() / unit)
    throw UsageError("not a byte count: " + text);
  return v * unit;
}

std::optional<std::string> ip_address(std::string_view text) {
  std::string s(text);
  in6_addr v6{};
  in_addr v4{};
  char out[INET6_ADDRSTRLEN] = {};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1 && ::inet_ntop(AF_INET, &v4, out, sizeof out)) return out;
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1 && ::inet_ntop(AF_INET6, &v6, out, sizeof out)) return out;
  return std::nullopt;
}

bool valid_origin(const std::string& origin) {
  auto sep = origin.find("://");
  if (sep == std::string::npos || sep == 0 || sep + 3 >= origin.size()) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    char c = origin[i];
    bool ok = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  for (std::size_t i = sep + 3; i < origin.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(origin[i]);
    if (c <= ' ' || c >= 0x7F || c == '/' || c == '?' || c == '#' || c == '@') return false;
  }
  return true;
}

Command parse(const std::vector<std::string>& args) {
  Command cmd;
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") return cmd;
  if (args[0] == "--version") {
    if (args.size() > 1) throw UsageError("--version takes no arguments");
    cmd.kind = Kind::Version;
    return cmd;
  }
  const auto& word = args[0];
  auto f = flags(args);
  if (word == "serve") {
    cmd.kind = Kind::Serve;
    auto& o = cmd.serve;
    take_storage(f, o);
    if (auto v = take(f, "--listen", false); !v.empty()) parse_listen(v, o);
    for (const auto& origin : take_all(f, "--allow-origin")) {
      if (!valid_origin(origin)) throw UsageError("--allow-origin needs scheme://host[:port]: " + origin);
      o.allowed_origins.push_back(origin);
    }
    if (auto v = take(f, "--public-origin", false); !v.empty()) {
      if (!valid_origin(v) || (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0))
        throw UsageError("--public-origin needs http[s]://host[:port]: " + v);
      o.public_origin = v;
    }
    for (const auto& proxy : take_all(f, "--trusted-proxy")) {
      auto address = ip_address(proxy);
      if (!address) throw UsageError("--trusted-proxy needs an IP address: " + proxy);
      o.trusted_proxies.push_back(*address);
    }
    if (auto v = take(f, "--max-upload", false); !v.empty()) o.max_upload = parse_bytes(v);
    if (auto v = take(f, "--token-ttl", false); !v.empty())
      o.token_ttl = parse_int(v, "--token-ttl", 1, 10LL * 365 * 24 * 3600);
    if (auto v = take(f, "--link-ttl", false); !v.empty()) o.link_ttl = parse_int(v, "--link-ttl", 1, 7 * 24 * 3600);
    if (auto v = take(f, "--threads", false); !v.empty())
      o.threads = static_cast<int>(parse_int(v, "--threads", 1, 1024));
    if (auto v = take(f, "--io-threads", false); !v.empty())
      o.io_threads = static_cast<int>(parse_int(v, "--io-threads", 1, 64));
    if (auto v = take(f, "--listing-cache", false); !v.empty()) o.listing_cache = parse_bytes(v);
    if (auto v = take(f, "--head-timeout", false); !v.empty())
      o.head_timeout = static_cast<int>(parse_int(v, "--head-timeout", 1, 600));
    if (auto v = take(f, "--body-idle-timeout", false); !v.empty())
      o.body_idle_timeout = static_cast<int>(parse_int(v, "--body-idle-timeout", 1, 3600));
    if (auto v = take(f, "--body-min-rate", false); !v.empty())
      o.body_min_rate = parse_int(v, "--body-min-rate", 0, 1LL << 40);
    if (auto v = take(f, "--send-idle-timeout", false); !v.empty())
      o.send_idle_timeout = static_cast<int>(parse_int(v, "--send-idle-timeout", 1, 3600));
    if (auto v = take(f, "--send-min-rate", false); !v.empty())
      o.send_min_rate = parse_int(v, "--send-min-rate", 0, 1LL << 40);
    if (auto v = take(f, "--max-connections-per-address", false); !v.empty())
      o.max_connections_per_address = static_cast<int>(parse_int(v, "--max-connections-per-address", 1, 1000000));
    if (auto v = take(f, "--max-connections", false); !v.empty())
      o.max_connections = static_cast<int>(parse_int(v, "--max-connections", 1, 1000000));
    o.tls_cert = take(f, "--tls-cert", false);
    o.tls_key = take(f, "--tls-key", false);
    if (o.tls_cert.empty() != o.tls_key.empty()) throw UsageError("--tls-cert and --tls-key go together");
    o.access_log = take(f, "--access-log", false);
    if (auto v = take(f, "--sign-in-wait", false); !v.empty())
      o.sign_in_wait = static_cast<int>(parse_int(v, "--sign-in-wait", 1, 60000));
    o.link_key = take(f, "--link-key", false);
    if (o.data_dir.empty() && o.link_key.empty())
      throw UsageError(
          "--link-key FILE is required without --data-dir: the instances behind one address sign "
          "download links with one key");
    o.direct_downloads = !take(f, "--direct-downloads", false).empty();
    if (o.direct_downloads && o.content.empty())
      throw UsageError("--direct-downloads needs --content s3://…: the local disk has no links of its own");
  } else if (word == "create-account" || word == "set-password" || word == "set-quota") {
    cmd.kind = word == "create-account" ? Kind::CreateAccount
               : word == "set-password" ? Kind::SetPassword
                                        : Kind::SetQuota;
    auto& o = cmd.account;
    take_storage(f, o);
    o.email = take(f, "--email", true);
    if (cmd.kind != Kind::SetPassword) {
      auto q = take(f, "--quota", cmd.kind == Kind::SetQuota);
      if (!q.empty()) o.quota = parse_bytes(q);
    }
  } else if (word == "gc" || word == "check") {
    cmd.kind = word == "gc" ? Kind::Gc : Kind::Check;
    auto& o = cmd.maintenance;
    take_storage(f, o);
    if (auto v = take(f, "--grace", false); !v.empty())
      o.grace_seconds = parse_int(v, "--grace", 0, 10LL * 365 * 24 * 3600);
  } else {
    throw UsageError("unknown command: " + word);
  }
  no_more(f);
  return cmd;
}

std::string version_line() {
  return std::string("redar-service ") + REDAR_VERSION;
}

std::string usage() {
  return "usage:\n"
         "  redar-service --version\n"
         "  redar-service serve STORAGE [--listen HOST:PORT] [--allow-origin ORIGIN]...\n"
         "                      [--public-origin ORIGIN] [--trusted-proxy ADDRESS]...\n"
         "                      [--max-upload BYTES] [--token-ttl SECONDS] [--link-ttl SECONDS] [--threads N]\n"
         "                      [--io-threads N] [--listing-cache BYTES] [--head-timeout SECONDS]\n"
         "                      [--sign-in-wait MILLISECONDS]\n"
         "                      [--body-idle-timeout SECONDS] [--body-min-rate BYTES_PER_SECOND]\n"
         "                      [--send-idle-timeout SECONDS] [--send-min-rate BYTES_PER_SECOND]\n"
         "                      [--max-connections-per-address N] [--max-connections N]\n"
         "                      [--tls-cert FILE --tls-key FILE] [--direct-downloads] [--access-log FILE|-]\n"
         "                      [--link-key FILE]\n"
         "  redar-service create-account STORAGE --email EMAIL [--quota BYTES]   (password on stdin)\n"
         "  redar-service set-password STORAGE --email EMAIL                     (password on stdin)\n"
         "  redar-service set-quota STORAGE --email EMAIL --quota BYTES\n"
         "  redar-service gc STORAGE [--grace SECONDS]      remove objects that no item names and uploads\n"
         "                                                  that made no progress, both older than the grace\n"
         "  redar-service check STORAGE [--grace SECONDS]   report items without objects and objects older\n"
         "                                                  than the grace without items; exit 1 if any\n"
         "  (--grace: default " +
         std::to_string(kDefaultGraceSeconds) +
         " (six hours), longer than a live upload at the service's least body rate\n"
         "  goes between two signs of progress)\n"
         "STORAGE: --data-dir DIR [--database postgresql://USER@HOST:PORT/DB] [--content s3://BUCKET[/PREFIX]]\n"
         "  (--data-dir may be left out when both others are given; the database password comes from\n"
         "  PGPASSWORD or ~/.pgpass, the S3 endpoint and keys from AWS_ENDPOINT_URL, AWS_ACCESS_KEY_ID,\n"
         "  AWS_SECRET_ACCESS_KEY and AWS_REGION)\n"
         "BYTES: a whole number, optionally followed by K, M, G or T (powers of 1024).\n";
}

}  // namespace redar::cli
