// What a host command takes of the page's text: each case one way a text may be refused or taken.
#include <gtest/gtest.h>

#include <string>

#include "page_arguments.hpp"

namespace redar::host {
namespace {

// The cases tell code points from bytes: U+2028 is E2 80 A8 in UTF-8, so a filter on single bytes
// 80 to 9F would refuse it, yet it must pass, while U+0085 (C2 85) must not.
TEST(TextArgument, TakesBoundedTextWithoutControlCharacters) {
  const struct {
    const char* what;
    nlohmann::json payload;
    bool taken;
  } cases[] = {
      {"a link", {{"text", "https://drive.example.test/s/AbC-12_x#k"}}, true},
      {"text of exactly the bound", {{"text", std::string(64, 'a')}}, true},
      {"one byte over the bound", {{"text", std::string(65, 'a')}}, false},
      {"letters outside ASCII (U+00A0, U+00E8, U+2028)", {{"text", "a\u00a0b\u00e8c\u2028"}}, true},
      {"empty text", {{"text", ""}}, false},
      {"no such member", {{"other", "x"}}, false},
      {"a number", {{"text", 12}}, false},
      {"not an object", "text", false},
      {"null payload", nullptr, false},
      {"NUL", {{"text", std::string("a\0b", 3)}}, false},
      {"line feed", {{"text", "a\nSet-Cookie: x"}}, false},
      {"carriage return", {{"text", "a\rb"}}, false},
      {"tab", {{"text", "a\tb"}}, false},
      {"escape", {{"text", "a\x1b[2Jb"}}, false},
      {"DEL", {{"text", "a\x7f"}}, false},
      {"C1 control U+0085 (next line)", {{"text", "a\u0085b"}}, false},
      {"C1 control U+009F, the last", {{"text", "a\u009f"}}, false},
  };
  for (const auto& c : cases) {
    // The 64 here is what the cases of 64 and 65 letters straddle; change them together.
    const auto text = textArgument(c.payload, "text", 64);
    EXPECT_EQ(text.ok(), c.taken) << c.what;
    // EXPECT_EQ does not end the test, so the result is checked again before it is read; after a
    // wrong outcome neither branch runs.
    if (c.taken && text) {
      EXPECT_EQ(*text, c.payload["text"].get<std::string>()) << c.what;
    } else if (!c.taken && !text) {
      // Each refusal must name the member in quotes, even for a null payload.
      EXPECT_NE(text.error().message.find("'text'"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace redar::host
