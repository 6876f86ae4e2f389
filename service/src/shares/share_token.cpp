/*
 * Derives share tokens and password cookies from the link key, and checks the cookies that come
 * back. No cookie is stored: cookie_opens() reads the expiry out of the value and recomputes the
 * MAC over it and the share's id.
 */
#include "shares/share_token.hpp"

#include <sodium.h>

#include <charconv>
#include <vector>

namespace redar::shares {

namespace {
// The first line differs from the one in token(), so a MAC made for a link cannot pass as a
// cookie's, nor the reverse.
std::string cookie_message(std::string_view share_id, std::int64_t expires_s) {
  std::string m = "share-cookie\n";
  m += share_id;
  m += '\n';
  m += std::to_string(expires_s);
  return m;
}
}  // namespace

std::string token(const LinkSigner& key, std::string_view share_id) {
  std::string m = "share\n";
  m += share_id;
  return key.mac(m);
}

std::string digest(std::string_view token) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string cookie_value(const LinkSigner& key, std::string_view share_id, std::int64_t expires_s) {
  return std::to_string(expires_s) + "." + key.mac(cookie_message(share_id, expires_s));
}

bool cookie_opens(const LinkSigner& key, std::string_view share_id, std::string_view value, std::int64_t now_s) {
  const auto dot = value.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::int64_t expires = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + dot, expires);
  // The number must fill everything before the dot. At now_s 1000, expiries from 1001 to 4600 are
  // accepted.
  if (ec != std::errc() || end != value.data() + dot || expires <= now_s || expires > now_s + kCookieSeconds)
    return false;
  const auto expected = key.mac(cookie_message(share_id, expires));
  const auto given = value.substr(dot + 1);
  // sodium_memcmp reads the same length from both sides, so the sizes are compared first.
  return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The views point into `header`, whose text must outlive them. "a=1; b=2; a=3" gives 1 and 3 for
// "a".
std::vector<std::string_view> cookie_values(std::string_view header, std::string_view name) {
  std::vector<std::string_view> out;
  while (!header.empty()) {
    const auto semi = header.find(';');
    auto pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) out.push_back(pair.substr(equals + 1));
  }
  return out;
}

}  // namespace redar::shares
