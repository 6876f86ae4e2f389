/*
 * Builds URL-safe text and the If-Match header line that ties a request to one version of an item.
 */
#include "request_text.hpp"

namespace redar::sync::remote {

std::string query_escape(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 give valid indexes into digits: "é" in UTF-8 becomes
  // "%C3%A9". A '/' is escaped too, which keeps an escaped value within one path segment.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string if_match(std::uint64_t version) {
  return "If-Match: \"" + std::to_string(version) + "\"";
}

}  // namespace redar::sync::remote
