#pragma once
// Case-insensitive comparison and lower-casing of ASCII text, as HTTP header names, media types,
// authentication schemes and e-mail domains need: only A-Z fold, every other byte (UTF-8 included)
// is compared as it is, whatever the C locale says.
#include <algorithm>
#include <string>
#include <string_view>

namespace redar::text {

constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string to_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = to_lower(c);
  return out;
}

constexpr bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}

constexpr bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Orders text as its lower-cased form would order (byte values, unsigned), for maps keyed by
// header names.
struct ILess {
  using is_transparent = void;
  constexpr bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(to_lower(x)) < static_cast<unsigned char>(to_lower(y));
    });
  }
};

}  // namespace redar::text
