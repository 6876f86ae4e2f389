// The permission check and its label patterns.
#include <gtest/gtest.h>

#include "redar/runtime/permissions.hpp"
#include "test_support.hpp"

namespace redar::rt {
namespace {

using Kind = PageOrigin::Kind;

// The grants are listed out of name order, and each limits a different thing. The webview grant
// sets no window pattern, so its match rests on the label "panel-*". The remote grant keeps the
// window "main" from grantFor and adds a URL pattern.
PermissionTable makeTable() {
  CommandGrant byWebview;
  byWebview.command = "webview:webview-size";
  byWebview.webviews = {GlobPattern::parse("panel-*").value()};
  CommandGrant remote = test::grantFor("app:version");
  remote.origin = Kind::Remote;
  remote.remoteUrls = {GlobPattern::parse("https://docs.example.test/*").value()};
  CommandGrant scoped = test::grantFor("opener:open");
  scoped.scope = "links";
  return PermissionTable(
      {test::grantFor("window:start-dragging"), scoped, byWebview, remote, test::grantFor("event:emit", "ma?n")});
}

// Each case calls commandAllowed with a full combination of command, window, webview and origin,
// and checks whether a result comes back.
TEST(PermissionCheck, GrantsOnlyTheMatchingWindowWebviewAndOrigin) {
  const auto table = makeTable();
  const PageOrigin local{Kind::Local, "redar://localhost/"};
  const PageOrigin remote{Kind::Remote, "https://docs.example.test/page"};
  const PageOrigin elsewhere{Kind::Remote, "https://evil.example.test/"};
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    PageOrigin origin;
    bool allowed;
  };
  // Neighbouring cases differ in few fields, so a failure points to the part that decided it. For
  // example, app:version from main passes at the docs address but fails at another remote address
  // and at the local page, so a remote grant does not cover local content.
  const Case cases[] = {
      {"window:start-dragging", "main", "main", local, true},
      {"window:start-dragging", "other", "other", local, false},
      {"window:start-dragging", "main", "main", remote, false},  // a remote page, even in main
      {"Window:start-dragging", "main", "main", local, false},   // exact, case-sensitive
      {"window:start-draggin", "main", "main", local, false},
      {"window:set-title", "main", "main", local, false},  // not in the table
      {"webview:webview-size", "any", "panel-left", local, true},
      {"webview:webview-size", "main", "main", local, false},
      {"app:version", "main", "main", remote, true},
      {"app:version", "main", "main", elsewhere, false},
      {"app:version", "main", "main", local, false},
      {"event:emit", "main", "x", local, true},
      {"event:emit", "mains", "x", local, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.commandAllowed(c.command, c.window, c.webview, c.origin).has_value(), c.allowed)
        << c.command << " from " << c.window << "/" << c.webview << " at " << c.origin.url;
  }
  // The result also carries the grants that matched. The scope set in makeTable must come through
  // unchanged, since a caller can read it from there.
  const auto open = table.commandAllowed("opener:open", "main", "main", local);
  ASSERT_TRUE(open);
  ASSERT_EQ(open->grants.size(), 1u);
  EXPECT_EQ(open->grants[0].scope, "links");
}

// The expected order follows the byte values: B is 0x42 and b is 0x62, while the hyphen (0x2D)
// sorts before the colon (0x3A). A locale-aware or case-blind sort would give another order.
TEST(PermissionCheck, TableIsOrderedByteByByte) {
  const PermissionTable table({test::grantFor("b"), test::grantFor("B"), test::grantFor("a-b"), test::grantFor("a:b")});
  EXPECT_EQ(table.commands(), (std::vector<std::string>{"B", "a-b", "a:b", "b"}));
  EXPECT_EQ(table.size(), 4u);
}

TEST(Glob, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // The star also matches an empty run, as in "m*n" against "mn", while the question mark needs
  // exactly one character. A closing bracket directly after the opening one is a member of the
  // set, so "[]]" matches "]".
  const Case cases[] = {
      {"main", "main", true},     {"main", "main2", false}, {"main", "Main", false}, {"*", "", true},
      {"*", "anything", true},    {"ma*", "main", true},    {"*in", "main", true},   {"m*n", "mn", true},
      {"m*n", "mx", false},       {"ma?n", "main", true},   {"ma?n", "man", false},  {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false}, {"[a-c]x", "bx", true},   {"[a-c]x", "dx", false}, {"\\*", "*", true},
      {"\\*", "a", false},        {"[]]", "]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern::parse(c.pattern).value().matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  // An unclosed set and a trailing backslash with nothing to escape must be refused at parse time.
  for (const char* invalid : {"[abc", "main\\", "[!"}) EXPECT_FALSE(GlobPattern::parse(invalid).ok()) << invalid;
}

}  // namespace
}  // namespace redar::rt
