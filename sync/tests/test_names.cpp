// Which names and paths the engine holds, and which of them the drive accepts.
#include <gtest/gtest.h>

#include "redar/sync/names.hpp"

namespace redar::sync {
namespace {

// Parsing applies the local rule and service_accepts the drive's stricter one, so a name can be
// held by the engine and still be refused by the drive.
TEST(SyncNames, LocalAndDriveRules) {
  struct Case {
    std::string text;
    bool local_ok;  // a local file system can hold it
    bool drive_ok;  // the drive accepts it as well
  };
  // The name with a NUL is built with its length given. From the bare literal the string would end
  // at "nul", which is a fine name, and the case would test nothing.
  const Case cases[] = {
      {"report.pdf", true, true},
      {".bashrc", true, true},
      {"perché è così", true, true},
      {std::string(255, 'x'), true, true},
      {std::string(256, 'x'), false, false},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {std::string("nul\0x", 5), false, false},
      {"   ", true, false},                   // blank
      {"\xC2\xA0\xE3\x80\x80", true, false},  // no-break and ideographic spaces only
      {"line\nbreak", true, false},
      {"del\x7F", true, false},
      {"c1\xC2\x85", true, false},
      {"bad\xC3", true, false},           // truncated sequence
      {"\xC0\xAF", true, false},          // overlong
      {"\xED\xA0\x80", true, false},      // surrogate
      {"\xF4\x90\x80\x80", true, false},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    const auto name = Name::parse(c.text);
    EXPECT_EQ(name.has_value(), c.local_ok) << c.text;
    // A refused text leaves no Name to ask the drive's rule about, so its drive_ok is not looked
    // at.
    if (name) {
      EXPECT_EQ(service_accepts(*name), c.drive_ok) << c.text;
    }
  }
}

TEST(SyncNames, ReservedNames) {
  // The prefix counts alone or when a dash follows it, and only at the start of the name:
  // .redar-syncing is an ordinary file.
  const std::pair<std::string, bool> cases[] = {
      {".redar-sync", true},     {".redar-sync-0a1b", true}, {".redar-sync-", true},
      {".redar-syncing", false}, {"redar-sync-x", false},    {"x.redar-sync-", false},
  };
  for (const auto& [name, reserved] : cases) EXPECT_EQ(is_reserved(name), reserved) << name;
}

TEST(SyncNames, Paths) {
  EXPECT_TRUE(Path::parse("")->is_root());
  for (const char* bad : {"/a", "a/", "a//b", "a/./b", "a/../b"}) EXPECT_FALSE(Path::parse(bad)) << bad;
  const Path path = Path::of("a/b/c.txt");
  EXPECT_EQ(path.depth(), 3u);
  EXPECT_EQ(path.str(), "a/b/c.txt");
  EXPECT_EQ(path.parent(), Path::of("a/b"));
  EXPECT_EQ(path.leaf().str(), "c.txt");
  EXPECT_EQ(Path::of("a").child(Name::of("z")), Path::of("a/z"));
  EXPECT_TRUE(path.within(Path::of("a")));
  EXPECT_TRUE(path.within(path));
  EXPECT_TRUE(path.within(Path()));
  // Containment goes by whole names, not by text: "ab/c" begins with "a" but is not below it.
  EXPECT_FALSE(Path::of("ab/c").within(Path::of("a")));
  // The part that matched the old base is swapped and the rest kept. A path outside that base is
  // an error, as the next line shows, so callers check within first.
  EXPECT_EQ(path.rebased(Path::of("a/b"), Path::of("x")), Path::of("x/c.txt"));
  EXPECT_THROW(path.rebased(Path::of("b"), Path::of("x")), std::logic_error);
  EXPECT_THROW(Path().parent(), std::logic_error);
}

}  // namespace
}  // namespace redar::sync
