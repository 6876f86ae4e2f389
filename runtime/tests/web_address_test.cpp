// The address rules: what a new-window request may download, what belongs to the internal origin.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "redar/runtime/web_address.hpp"

namespace {

using redar::rt::isInternalAddress;
using redar::rt::isWebAddress;

// Beyond the scheme, an address needs a host and no space inside it. The scheme is compared
// without regard to case, unlike in the URL-opening rule's test.
TEST(WebAddress, AcceptsOnlyHttpAndHttpsWithAHost) {
  struct Case {
    std::string url;
    bool ok;
  };
  // The last case puts a NUL byte inside the address. The explicit length of 29 (19 characters,
  // the NUL and 9 more) keeps the tail, and the field is a std::string because a plain C string
  // would end at the NUL.
  const Case cases[] = {
      {"http://127.0.0.1:47800/api/redar/files/1/content?sig=abc", true},
      {"https://storage.example.com/o/7f3a", true},
      {"HTTPS://EXAMPLE.COM/x", true},
      {"file:///etc/passwd", false},
      {"file://localhost/etc/passwd", false},
      {"ftp://example.com/x", false},
      {"data:text/plain,hello", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"redar://localhost/index.html", false},
      {"http://", false},
      {"https:///no-host", false},
      {"//example.com/x", false},
      {"relative/path", false},
      {"", false},
      {"http://exa mple.com/", false},
      {std::string("http://example.com/\0file:///x", 29), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isWebAddress(c.url), c.ok) << c.url;
}

TEST(InternalAddress, AcceptsOnlyTheInternalOriginItself) {
  const std::pair<const char*, bool> cases[] = {
      {"redar://localhost", true},
      {"redar://localhost/", true},
      {"redar://localhost/assets/index.js", true},
      {"redar://localhost?x", true},
      {"redar://localhost#x", true},
      {"redar://localhostevil/", false},
      {"redar://localhost.evil.test/", false},
      {"redar://localhost:8080/", false},
      {"redar://localhost@evil.test/", false},
      {"redar://evil.test/redar://localhost/", false},
      {"https://localhost/", false},
      {"blob:redar://localhost/1", false},
      {"redar:/localhost/", false},
      {"", false},
  };
  for (const auto& [url, internal] : cases) EXPECT_EQ(isInternalAddress(url), internal) << url;
}

}  // namespace
