#include "http/access_log.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "http/url_text.hpp"
#include "text/ascii.hpp"
#include "text/time_text.hpp"

namespace redar::http {

namespace {

// Query parameters whose values are secrets.
constexpr std::array<std::string_view, 7> kSecretParams = {"sig",      "signature", "token",      "access_token",
                                                           "password", "share",     "share_token"};
// The first segments of paths whose next segment is a share link's token, after any number of
// slashes (the pages' route takes //s/<token> too).
constexpr std::array<std::string_view, 2> kSecretPathPrefixes = {"s", "api/share"};
// A share token's length: 256 bits in base64url without padding.
constexpr std::size_t kTokenChars = 43;

bool secret_param(std::string_view name) {
  // The name as the service reads it, in lower case, so that no spelling of a secret's name slips
  // through.
  const auto decoded = text::to_lower(decode_query_part(name));
  for (auto secret : kSecretParams)
    if (decoded == secret) return true;
  return false;
}

bool token_shaped(std::string_view segment) {
  constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  return segment.size() == kTokenChars && segment.find_first_not_of(kBase64Url) == std::string_view::npos;
}

// The decoded path with its share tokens as "-", when it is a path of share links: after its
// leading slashes one of the secret prefixes, then the first segment that is not empty (the token
// whatever its shape) and every later segment that has a token's shape. Nothing for another path.
std::optional<std::string> redacted_share_path(std::string_view path) {
  const auto start = path.find_first_not_of('/');
  if (start == 0 || start == std::string_view::npos) return std::nullopt;
  for (auto prefix : kSecretPathPrefixes) {
    const auto rest = path.substr(start);
    if (rest.substr(0, prefix.size()) != prefix || (rest.size() > prefix.size() && rest[prefix.size()] != '/'))
      continue;
    std::string out(path.substr(0, start + prefix.size()));
    bool token_seen = false;
    auto tail = rest.substr(prefix.size());
    while (!tail.empty()) {
      tail.remove_prefix(1);  // the slash
      const auto segment = tail.substr(0, tail.find('/'));
      tail.remove_prefix(segment.size());
      out += '/';
      if ((!token_seen && !segment.empty()) || token_shaped(segment)) {
        out += '-';
        token_seen = true;
      } else {
        out.append(segment);
      }
    }
    return out;
  }
  return std::nullopt;
}

// The target with the values of secret parameters, and share tokens in the path, as "-". The
// path is matched as the routes read it, percent-decoded (so "/%73/<token>" or "/s%2F<token>" hide
// nothing), and a share path's other segments are written decoded; an absolute-form target is
// matched from its path on.
std::string redacted_target(std::string_view target) {
  std::string out;
  const auto question = target.find('?');
  auto path = target.substr(0, question);
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos && path.find('/') == scheme + 1) {
    const auto start = path.find('/', scheme + 3);
    out.append(path.substr(0, start == std::string_view::npos ? path.size() : start));
    path = start == std::string_view::npos ? std::string_view() : path.substr(start);
  }
  if (auto share_path = redacted_share_path(decode_path(path)))
    out += *share_path;
  else
    out.append(path);
  if (question == std::string_view::npos) return out;
  out += '?';
  auto query = target.substr(question + 1);
  for (;;) {
    const auto end = query.find_first_of("&;");
    const auto pair = query.substr(0, end);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && secret_param(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1));
      out += '-';
    } else {
      out.append(pair);
    }
    if (end == std::string_view::npos) break;
    out += query[end];
    query.remove_prefix(end + 1);
  }
  return out;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

// "[03/Jan/2027:01:50:00 +0000]", formatted at most once a second per thread.
std::string_view log_time(std::chrono::system_clock::time_point at) {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  const auto t = std::chrono::system_clock::to_time_t(at);
  if (t != second) {
    text = "[" + text::log_time(at) + "]";
    second = t;
  }
  return text;
}

}  // namespace

AccessLog::AccessLog(const std::string& where) : fd_(STDERR_FILENO), owned_(false) {
  if (where == "-") return;
  fd_ = ::open(where.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd_ < 0) throw std::runtime_error("cannot open the access log " + where + ": " + std::strerror(errno));
  owned_ = true;
}

AccessLog::~AccessLog() {
  if (owned_) ::close(fd_);
}

std::string AccessLog::safe_request_line(std::string_view request_line) {
  if (request_line.empty()) return "-";
  // METHOD TARGET VERSION; a line of another shape has its secrets looked for all the same, in
  // what follows its first space.
  const auto first = request_line.find(' ');
  std::string out;
  if (first == std::string_view::npos) {
    append_escaped(out, redacted_target(request_line));
    return out;
  }
  auto rest = request_line.substr(first + 1);
  const auto last = rest.rfind(' ');
  const auto target = last == std::string_view::npos ? rest : rest.substr(0, last);
  append_escaped(out, request_line.substr(0, first + 1));
  append_escaped(out, redacted_target(target));
  if (last != std::string_view::npos) append_escaped(out, rest.substr(last));
  return out;
}

std::string AccessLog::line(const Entry& entry) {
  std::string out;
  out.reserve(128 + entry.request_line.size());
  append_escaped(out, entry.address);
  out += " - - ";
  out += log_time(entry.received);
  out += " \"";
  out += safe_request_line(entry.request_line);
  out += "\" ";
  out += std::to_string(entry.status);
  out += ' ';
  out += std::to_string(entry.body_bytes);
  char seconds[32];
  const int n = std::snprintf(seconds, sizeof seconds, " %.4f\n", entry.seconds);
  out.append(seconds, n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

void AccessLog::write(const Entry& entry) {
  const auto text = line(entry);
  // One write per line: lines from several threads never interleave (O_APPEND on a file).
  for (;;) {
    const auto n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    return;  // a log that cannot be written is not worth an answer
  }
}

}  // namespace redar::http
