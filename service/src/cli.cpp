#include "cli.hpp"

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

// Splits "--flag=value" and "--flag value" into pairs; every flag of these commands takes a value.
std::multimap<std::string, std::string> flags(const std::vector<std::string>& args) {
  std::multimap<std::string, std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.rfind("--", 0) != 0) throw UsageError("unexpected argument: " + a);
    auto eq = a.find('=');
    if (eq != std::string::npos) {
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

void no_more(const std::multimap<std::string, std::string>& f) {
  if (!f.empty()) throw UsageError("unknown option: " + f.begin()->first);
}

}  // namespace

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
    o.data_dir = take(f, "--data-dir", true);
    if (auto v = take(f, "--listen", false); !v.empty()) parse_listen(v, o);
    for (auto it = f.find("--allow-origin"); it != f.end(); it = f.find("--allow-origin")) {
      if (!valid_origin(it->second)) throw UsageError("--allow-origin needs scheme://host[:port]: " + it->second);
      o.allowed_origins.push_back(it->second);
      f.erase(it);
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
    if (auto v = take(f, "--sign-in-wait", false); !v.empty())
      o.sign_in_wait = static_cast<int>(parse_int(v, "--sign-in-wait", 1, 60000));
  } else if (word == "create-account" || word == "set-password" || word == "set-quota") {
    cmd.kind = word == "create-account" ? Kind::CreateAccount
               : word == "set-password" ? Kind::SetPassword
                                        : Kind::SetQuota;
    auto& o = cmd.account;
    o.data_dir = take(f, "--data-dir", true);
    o.email = take(f, "--email", true);
    if (cmd.kind != Kind::SetPassword) {
      auto q = take(f, "--quota", cmd.kind == Kind::SetQuota);
      if (!q.empty()) o.quota = parse_bytes(q);
    }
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
         "  redar-service serve --data-dir DIR [--listen HOST:PORT] [--allow-origin ORIGIN]...\n"
         "                      [--max-upload BYTES] [--token-ttl SECONDS] [--link-ttl SECONDS] [--threads N]\n"
         "                      [--io-threads N] [--listing-cache BYTES] [--head-timeout SECONDS]\n"
         "                      [--sign-in-wait MILLISECONDS]\n"
         "                      [--body-idle-timeout SECONDS] [--body-min-rate BYTES_PER_SECOND]\n"
         "                      [--send-idle-timeout SECONDS] [--send-min-rate BYTES_PER_SECOND]\n"
         "                      [--max-connections-per-address N] [--max-connections N]\n"
         "                      [--tls-cert FILE --tls-key FILE]\n"
         "  redar-service create-account --data-dir DIR --email EMAIL [--quota BYTES]   (password on stdin)\n"
         "  redar-service set-password --data-dir DIR --email EMAIL                     (password on stdin)\n"
         "  redar-service set-quota --data-dir DIR --email EMAIL --quota BYTES\n"
         "BYTES: a whole number, optionally followed by K, M, G or T (powers of 1024).\n";
}

}  // namespace redar::cli
