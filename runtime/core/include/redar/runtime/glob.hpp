// Glob patterns for window and web-view labels: "*" any run, "?" one character, "[...]" a set
// ("[!...]" negated, ranges "a-z"), "\" escapes the next character.
#pragma once

#include <string>
#include <string_view>

#include "redar/runtime/result.hpp"

namespace redar::rt {

class GlobPattern {
 public:
  static Result<GlobPattern> parse(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

}  // namespace redar::rt
