// Folders, moves and conflict copies on a real folder: each one's happy path, and its refusals when
// the world moved between the plan and the operation (the world then left exactly as it was).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "redar/sync/local/errors.hpp"
#include "redar/sync/local/local_side.hpp"
#include "scratch.hpp"

namespace redar::sync::local {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

// Reads the stamp at planning time, so the path must exist then, or stamp() throws and the case
// fails before it starts.
LocalExpectation expect(const Scratch& s, const std::string& path) {
  return {Path::of(path), s.stamp(path)};
}

// Reads nothing from disk, unlike the two below, so a case can plan a folder under a parent that
// does not exist.
Operation create_folder(const std::string& path) {
  return CreateLocalFolder{Path::of(path), {}, Uid("u1"), 1};
}
Operation move(const Scratch& s, const std::string& from, const std::string& to) {
  return MoveLocal{expect(s, from), Path::of(to), Uid("u1"), {}, 1, false};
}
Operation conflict_copy(const Scratch& s, const std::string& from, const std::string& to) {
  return MakeConflictCopy{expect(s, from), Path::of(to), Uid("u1")};
}

// Brings the three operations to one signature, so the table can treat them alike. Each returns
// the stamp of the item at its new path.
LocalStamp run(LocalSide& side, const Operation& op) {
  if (const auto* o = std::get_if<CreateLocalFolder>(&op)) return side.create_folder(*o);
  if (const auto* o = std::get_if<MoveLocal>(&op)) return side.move(*o);
  if (const auto* o = std::get_if<MakeConflictCopy>(&op)) return side.make_conflict_copy(*o);
  // A logic_error is not a LocalError, so refusal_of lets it through and the test fails rather
  // than counting it as a refusal.
  throw std::logic_error("not a case of this test: " + describe(op));
}

// Every entry below the folder, with a file's content, to compare the world before and after.
std::map<std::string, std::string> snapshot(const Scratch& s) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(s.dir())) {
    const std::string rel = entry.path().lexically_relative(s.dir()).string();
    // The symlink check must come first: is_directory follows links and would call a link to a
    // folder "folder". The iterator does not descend into such links. Marker and temporaries are
    // listed too, so a leftover temporary shows up as a difference.
    entries[rel] = entry.is_symlink() ? "symlink" : entry.is_directory() ? "folder" : s.read(rel);
  }
  return entries;
}

TEST(LocalOperations, EachActsOnlyOnTheWorldItWasPlannedFor) {
  struct Case {
    const char* name;
    std::function<Operation(const Scratch&)> plan;  // on the folder below, before `meanwhile`
    std::function<void(const Scratch&)> meanwhile;  // what changed between the plan and the operation
    std::optional<LocalErrorKind> refused;          // nullopt: it must succeed
    // For a moved folder this names a file inside it, which shows that the content came along.
    std::string lands;                              // on success: where the item is then
    std::string content;                            // ...and its content (files)
  };
  const auto nothing = [](const Scratch&) {};
  const auto edit = [](const std::string& path, const std::string& text) {
    // Captures by value, because `path` and `text` refer to temporaries that are gone by the time
    // the case runs.
    return [=](const Scratch& s) { std::ofstream(s.at(path), std::ios::app) << text; };
  };
  const Case cases[] = {
      {"create a folder", [](const Scratch&) { return create_folder("docs/new"); }, nothing, std::nullopt, "docs/new",
       ""},
      {"create a folder where a file is", [](const Scratch&) { return create_folder("docs/a.txt"); }, nothing,
       LocalErrorKind::path_taken, "", ""},
      {"create a folder that appeared", [](const Scratch&) { return create_folder("docs/new"); },
       [](const Scratch& s) { s.make_folder("docs/new"); }, LocalErrorKind::path_taken, "", ""},
      {"create a folder in a removed one", [](const Scratch&) { return create_folder("gone/new"); }, nothing,
       LocalErrorKind::world_moved, "", ""},
      {"create a folder below a file", [](const Scratch&) { return create_folder("docs/a.txt/new"); }, nothing,
       LocalErrorKind::world_moved, "", ""},
      {"rename a file", [](const Scratch& s) { return move(s, "docs/a.txt", "docs/b.txt"); }, nothing, std::nullopt,
       "docs/b.txt", "alpha"},
      {"move a file to the top", [](const Scratch& s) { return move(s, "docs/a.txt", "a.txt"); }, nothing, std::nullopt,
       "a.txt", "alpha"},
      {"move a folder into another", [](const Scratch& s) { return move(s, "docs", "other/docs"); }, nothing,
       std::nullopt, "other/docs/a.txt", "alpha"},
      {"move a file edited since the plan", [](const Scratch& s) { return move(s, "docs/a.txt", "b.txt"); },
       edit("docs/a.txt", "!"), LocalErrorKind::world_moved, "", ""},
      {"move a file touched since the plan", [](const Scratch& s) { return move(s, "docs/a.txt", "b.txt"); },
       [](const Scratch& s) {
         const auto t = s.lstat("docs/a.txt").st_mtim;
         // Moves the mtime by one nanosecond and leaves atime alone, so size, content and inode
         // stay equal and only mtime_ns differs. A value of 999,999,999 wraps to 0 within the same
         // second, which is still a different time.
         const timespec times[2] = {{0, UTIME_OMIT}, {t.tv_sec, t.tv_nsec + 1 < 1'000'000'000 ? t.tv_nsec + 1 : 0}};
         ::utimensat(AT_FDCWD, s.at("docs/a.txt").c_str(), times, 0);
       },
       LocalErrorKind::world_moved, "", ""},
      {"move a file replaced since the plan", [](const Scratch& s) { return move(s, "docs/a.txt", "b.txt"); },
       [](const Scratch& s) {
         // The replacement has the same five bytes, so comparing size or content would miss it;
         // the new file has its own inode, and the stamp's id tells.
         s.write("docs/a.new", "alpha");
         fs::rename(s.at("docs/a.new"), s.at("docs/a.txt"));
       },
       LocalErrorKind::world_moved, "", ""},
      {"move a file removed since the plan", [](const Scratch& s) { return move(s, "docs/a.txt", "b.txt"); },
       [](const Scratch& s) { fs::remove(s.at("docs/a.txt")); }, LocalErrorKind::world_moved, "", ""},
      {"move a file whose folder became a symlink", [](const Scratch& s) { return move(s, "docs/a.txt", "b.txt"); },
       [](const Scratch& s) {
         // Through the link, "docs/a.txt" still leads to the same file with the same stamp. The
         // refusal therefore has to come from how the path is walked, not from the stamp.
         fs::rename(s.at("docs"), s.at("real-docs"));
         fs::create_directory_symlink("real-docs", s.at("docs"));
       },
       LocalErrorKind::world_moved, "", ""},
      {"move onto a file", [](const Scratch& s) { return move(s, "docs/a.txt", "top.txt"); }, nothing,
       LocalErrorKind::path_taken, "", ""},
      {"move onto a file that appeared", [](const Scratch& s) { return move(s, "docs/a.txt", "b.txt"); },
       [](const Scratch& s) { s.write("b.txt", "someone else's"); }, LocalErrorKind::path_taken, "", ""},
      {"move into a removed folder", [](const Scratch& s) { return move(s, "docs/a.txt", "gone/a.txt"); }, nothing,
       LocalErrorKind::world_moved, "", ""},
      {"move a folder into itself", [](const Scratch& s) { return move(s, "docs", "docs/inner/docs"); }, nothing,
       LocalErrorKind::world_moved, "", ""},
      {"a conflict copy", [](const Scratch& s) { return conflict_copy(s, "top.txt", "top (copia).txt"); }, nothing,
       std::nullopt, "top (copia).txt", "top"},
      {"a conflict copy edited since the plan",
       [](const Scratch& s) { return conflict_copy(s, "top.txt", "top (copia).txt"); }, edit("top.txt", "!"),
       LocalErrorKind::world_moved, "", ""},
      {"a conflict copy whose name appeared",
       [](const Scratch& s) { return conflict_copy(s, "top.txt", "top (copia).txt"); },
       [](const Scratch& s) { s.write("top (copia).txt", "another copy"); }, LocalErrorKind::path_taken, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SyncedScratch synced;
    const Scratch& s = synced.scratch;
    // "docs/inner" exists so that moving "docs" to "docs/inner/docs" is refused for going into
    // itself, not for want of a parent folder.
    s.make_folder("docs/inner");
    s.make_folder("other");
    s.write("docs/a.txt", "alpha");
    s.write("top.txt", "top");
    // The order matters: the plan takes its stamps first, then the world changes, and the snapshot
    // comes last so that it includes that change and shows only what the operation itself did.
    const Operation op = c.plan(s);
    c.meanwhile(s);
    const auto before = snapshot(s);
    LocalSide side(*synced.folder);
    if (c.refused) {
      std::string what;
      // The lambda drops the returned stamp; if the operation goes through, refusal_of gives
      // nullopt and the comparison fails.
      EXPECT_EQ(testing::refusal_of([&] { run(side, op); }, &what), c.refused) << what;
      EXPECT_EQ(snapshot(s), before) << "a refusal must leave everything as it was";
      continue;
    }
    const LocalStamp stamp = run(side, op);
    // The path of the item itself, which can differ from `lands`: for "move a folder into another"
    // the stamp belongs to "other/docs", while `lands` is "other/docs/a.txt".
    const std::string top = std::holds_alternative<CreateLocalFolder>(op) ? c.lands
                            : std::get_if<MoveLocal>(&op)                 ? std::get<MoveLocal>(op).to.str()
                                                                          : std::get<MakeConflictCopy>(op).to.str();
    EXPECT_EQ(stamp, s.stamp(top)) << "the stamp returned is the item's at its new path";
    ASSERT_TRUE(s.exists(c.lands));
    // An empty content marks the case that creates a folder, which cannot be read as a file.
    if (!c.content.empty()) {
      EXPECT_EQ(s.read(c.lands), c.content);
    }
    if (const auto* moved = std::get_if<MoveLocal>(&op)) {
      // The id is the pair of device and inode, so a move done by copying and deleting would fail
      // here even with the right content in place.
      EXPECT_EQ(stamp.id, moved->local.stamp.id) << "a move keeps the identity";
      EXPECT_FALSE(s.exists(moved->local.path.str()));
    }
  }
}

}  // namespace
}  // namespace redar::sync::local
