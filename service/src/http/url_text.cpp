/*
 * Undoes percent-encoding in paths and queries, cutting a query at '&' and '=' before anything is
 * decoded, so that "a=1%262" gives a the value "1&2".
 */
#include "http/url_text.hpp"

namespace redar::http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte; a '%' without two hex digits stays as it is.
std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: "%41" passes with 2 < 3, "%4" is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Skips the digits, so that nothing is decoded twice: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

}  // namespace

std::string decode_path(std::string_view path) {
  return decode(path, false);
}

std::string decode_query_part(std::string_view part) {
  return decode(part, true);
}

std::multimap<std::string, std::string> decode_query(std::string_view query) {
  std::multimap<std::string, std::string> params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    // npos + 1 wraps to 0, so without this case the last pair would come back for ever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    params.emplace(decode(pair.substr(0, eq), true),
                   eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1), true));
  }
  return params;
}

}  // namespace redar::http
