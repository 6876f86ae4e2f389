#pragma once
// Download links: /api/download/<uid>?expires=<unix seconds>&sig=<HMAC-SHA256, base64url> signed
// with the service's own key, so they grant access to one item's content, without a session token,
// until they expire. The signature covers the content id as well, so a link dies with its item.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace redar {

class LinkSigner {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  using Key = std::array<unsigned char, kKeyBytes>;

  explicit LinkSigner(const Key& key) : key_(key) {}

  std::string signature(std::string_view uid, std::string_view blob, std::int64_t expires_s) const;
  // HMAC-SHA256 of `message` under the key, base64url without padding (43 characters). Each use
  // begins its message with a word of its own ("download\n", "share\n", ...), so that no MAC made
  // for one use is valid for another.
  std::string mac(std::string_view message) const;
  // The path and query of a link valid until expires_s.
  std::string path(std::string_view uid, std::string_view blob, std::int64_t expires_s) const;
  // True when `sig` was made by this key for these values (compared in constant time).
  bool valid(std::string_view uid, std::string_view blob, std::int64_t expires_s, std::string_view sig) const;

 private:
  Key key_;
};

// Content-Disposition for an attachment (RFC 6266): an ASCII fallback in filename and the exact
// name, UTF-8 and percent-encoded, in filename*.
std::string content_disposition(std::string_view name);

}  // namespace redar
