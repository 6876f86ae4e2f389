/*
 * Signs and checks download links and builds the header that names a downloaded file. path and
 * valid both go through signature, which MACs one fixed message layout, so a link verifies only
 * with the same uid, blob and expiry under the same key.
 */
#include "auth/links.hpp"

#include <sodium.h>

namespace redar {

namespace {
// The newlines keep neighbouring fields apart: uid "a1" with blob "b" gives a different message
// from uid "a" with blob "1b". Changing this layout invalidates links already handed out.
std::string message(std::string_view uid, std::string_view blob, std::int64_t expires_s) {
  std::string m = "download\n";
  m += uid;
  m += '\n';
  m += blob;
  m += '\n';
  m += std::to_string(expires_s);
  return m;
}
}  // namespace

std::string LinkSigner::mac(std::string_view m) const {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(m.data()), m.size(), key_.data());
  char out[sodium_base64_ENCODED_LEN(sizeof mac, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, mac, sizeof mac, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

std::string LinkSigner::signature(std::string_view uid, std::string_view blob, std::int64_t expires_s) const {
  return mac(message(uid, blob, expires_s));
}

// The blob is signed but does not appear in the link, so whoever calls valid has to supply it.
std::string LinkSigner::path(std::string_view uid, std::string_view blob, std::int64_t expires_s) const {
  std::string p = "/api/download/";
  p += uid;
  p += "?expires=" + std::to_string(expires_s) + "&sig=" + signature(uid, blob, expires_s);
  return p;
}

// Checks the signature only; expires_s is not compared with a clock here.
bool LinkSigner::valid(std::string_view uid, std::string_view blob, std::int64_t expires_s,
                       std::string_view sig) const {
  auto expected = signature(uid, blob, expires_s);
  // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
  // sides.
  return expected.size() == sig.size() && sodium_memcmp(expected.data(), sig.data(), sig.size()) == 0;
}

std::string content_disposition(std::string_view name) {
  std::string fallback, encoded;
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    // attr-char of RFC 5987 stays as it is; every other byte is percent-encoded.
    bool attr = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (attr) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
    // The quoted fallback keeps printable ASCII other than the quote and the backslash.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      fallback += static_cast<char>(c);
    } else if (c < 0x80 || (c & 0xC0) == 0xC0) {
      // For "é.txt" the lead byte C3 adds one underscore and the continuation byte A9 adds
      // nothing, giving "_.txt", while the encoded form is "%C3%A9.txt".
      fallback += '_';  // one replacement per character, not per UTF-8 byte
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace redar
