// The change feed's cursor text: what encode gives decodes to the same place, and any other text is
// refused.
#include <gtest/gtest.h>
#include <sodium.h>

#include <limits>

#include "changes/cursor.hpp"

namespace redar::changes {
namespace {

std::string base64(const std::string& plain) {
  std::string out(sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

TEST(ChangesCursor, WhatIsEncodedDecodesToTheSamePlaceAndIsSafeInAUrl) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const Cursor cases[] = {
      {"0a1b2c3d4e5f60718293a4b5c6d7e8f9", {0, 0}},
      {"x", {1, 2}},
      {"ABCdef123", {kMax, kMax}},
      {"0a1b2c3d4e5f60718293a4b5c6d7e8f9", {123456789, 987654321}},
  };
  for (const auto& c : cases) {
    const auto text = encode(c);
    for (char ch : text) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') << text;
    const auto back = decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->database, c.database);
    EXPECT_EQ(back->at, c.at);
  }
  // Different places give different text.
  EXPECT_NE(encode({"x", {1, 2}}), encode({"x", {2, 1}}));
}

TEST(ChangesCursor, TextThatNoCursorGaveIsRefused) {
  const std::string good = encode({"abc", {5, 7}});
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not base64", "!!!!"},
      {"base64 with padding", base64("1:abc:5:7") + "="},
      {"cut short", good.substr(0, good.size() - 2)},
      {"another form", base64("2:abc:5:7")},
      {"a field missing", base64("1:abc:5")},
      {"a field too many", base64("1:abc:5:7:9")},
      {"no database", base64("1::5:7")},
      {"a database with other characters", base64("1:ab/c:5:7")},
      {"a negative stamp", base64("1:abc:-5:7")},
      {"a signed id", base64("1:abc:5:+7")},
      {"a stamp past 64 bits", base64("1:abc:9223372036854775808:7")},
      {"a number with a space", base64("1:abc: 5:7")},
      {"an empty id", base64("1:abc:5:")},
      {"far too long", std::string(400, 'A')},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.text)) << c.what;
  EXPECT_TRUE(decode(good));
}

}  // namespace
}  // namespace redar::changes
