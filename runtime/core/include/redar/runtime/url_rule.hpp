// An address rule: a PCRE2 pattern with Unicode character classes, matched from the start.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "redar/runtime/result.hpp"

namespace redar::rt {

// The URL-opening service's rule when its settings give none.
inline constexpr std::string_view kDefaultOpenRule = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

class UrlRule {
 public:
  static Result<UrlRule> compile(std::string_view pattern);
  bool matches(std::string_view url) const;

 private:
  struct Code;
  explicit UrlRule(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace redar::rt
