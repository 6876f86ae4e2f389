/*
 * Escapes in one pass over the bytes, so an ampersand it writes is not escaped again; the
 * reservation fits text without escapes, and longer output grows the string.
 */
#include "text/markup.hpp"

namespace redar::text {

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace redar::text
