// The URL-opening service's address rule.
#include <gtest/gtest.h>

#include "redar/runtime/url_rule.hpp"

namespace redar::rt {
namespace {

// Two characters are needed after the scheme: "tel:1" fails and "tel:12" passes. The leading-space
// case shows that the rule is anchored at the start, and the upper-case one that the scheme is
// case-sensitive.
TEST(OpenRule, NeedsAWordCharacterAndOneMoreAfterTheScheme) {
  const auto rule = UrlRule::compile(kDefaultOpenRule).value();
  // The split literals end the hex escape before the next character. Otherwise the "b" or "1"
  // would be read as further hex digits.
  const std::pair<const char*, bool> cases[] = {
      {"https://a", false},
      {"https://ab", true},
      {"http://ab", true},
      {"https://example.com/path?q=1", true},
      {"mailto:a", false},
      {"mailto:ab@example.com", true},
      {"tel:1", false},
      {"tel:12", true},
      {"https://\xC3\xB1"
       "b",
       true},  // Unicode letters are word characters
      {"https://\xD9\xA3"
       "1",
       true},  // so are other scripts' digits
      {"https://-b", false},
      {"https:///ab", false},
      {"HTTPS://ab", false},
      {" https://ab", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://ab", false},
      {"", false},
      {"https://\xFF\xFE", false},  // not UTF-8: refused
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(rule.matches(url), allowed) << url;
}

// A bad pattern must come back as an error value with a readable message, not as an exception.
TEST(OpenRule, AnInvalidPatternDoesNotCompile) {
  const auto rule = UrlRule::compile("^(unclosed");
  ASSERT_FALSE(rule.ok());
  EXPECT_NE(rule.error().message.find("invalid address rule"), std::string::npos);
}

}  // namespace
}  // namespace redar::rt
