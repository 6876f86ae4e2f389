// Small text helpers shared by the content-serving sources.
#pragma once

#include <string_view>

namespace redar::rt::text {

// Removes ASCII white space (as HTML and policy headers define it) from both ends.
inline std::string_view trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace redar::rt::text
