#pragma once
// A share link's token and the cookie that opens a link with a password.
//
// The token is the HMAC-SHA256, under the service's link key, of the share's id (128 random bits),
// in base64url: 43 characters. The database keeps the id and only the SHA-256 digest of the token,
// never the token:
//  - the database alone can make no working link (the key is not in it), and a copy of it opens
//    nothing (a digest does not give its token back);
//  - every instance with the same link key derives the same token from the id, so the owner's
//    list of links can give each link's address again;
//  - an incoming token is looked up by its digest: one hash and one indexed lookup, the same work
//    for any text, whether it names a link or not.
// The cookie names its expiry and carries an HMAC of the share's id and that expiry, so that it
// opens that one link only, until then, on any instance.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/links.hpp"

namespace redar::shares {

inline constexpr std::size_t kTokenChars = 43;
inline constexpr const char* kCookieName = "redar_share";
inline constexpr std::int64_t kCookieSeconds = 3600;

std::string token(const LinkSigner& key, std::string_view share_id);
// The SHA-256 of any text, as 32 raw bytes: what the database keeps of a token.
std::string digest(std::string_view token);

// "<expiry>.<mac>": the cookie's value for the share until `expires_s`.
std::string cookie_value(const LinkSigner& key, std::string_view share_id, std::int64_t expires_s);
// Whether `value` is a cookie of this share that has not expired at `now_s` (compared in constant time).
bool cookie_opens(const LinkSigner& key, std::string_view share_id, std::string_view value, std::int64_t now_s);
// The values of every cookie named `name` in a Cookie header.
std::vector<std::string_view> cookie_values(std::string_view header, std::string_view name);

}  // namespace redar::shares
