// The desktop's trash: items go to the freedesktop trash of their file system (the home trash here,
// under the test's XDG_DATA_HOME), never unlinked; a file system without a usable trash refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "redar/sync/local/errors.hpp"
#include "redar/sync/local/local_side.hpp"
#include "scratch.hpp"

namespace redar::sync::local {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

// Runs LocalSide::trash on real folders and then checks both ends: whether the item left its
// place, and whether the trash has a record of it. trash_of captures an item's stamp at the moment
// it is called, so a test decides by its order of calls whether the operation is still current
// when it runs. trashed_as finds the item again through its recorded original path, because the
// trash may store it under another name.
fs::path home_trash() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
}

TrashLocal trash_of(const Scratch& s, const std::string& path) {
  return TrashLocal{{Path::of(path), s.stamp(path)}, {Uid("u1")}};
}

// The trash's name for the item whose original path is `original`, from its .trashinfo.
std::optional<std::string> trashed_as(const fs::path& original) {
  // The info folder may not exist before something has been trashed, and iterating over a missing
  // folder would throw.
  if (!fs::exists(home_trash() / "info")) return std::nullopt;
  for (const auto& info : fs::directory_iterator(home_trash() / "info")) {
    std::ifstream in(info.path());
    std::string line;
    while (std::getline(in, line)) {
      // The stem drops only the last extension, so plain.txt.trashinfo gives plain.txt, the name
      // to look up under files.
      if (line == "Path=" + original.string()) return info.path().stem().string();
    }
  }
  return std::nullopt;
}

TEST(Trash, FilesAndFoldersGoToTheHomeTrashWhole) {
  testing::SyncedScratch synced;
  const Scratch& s = synced.scratch;
  s.make_folder("docs/deep");
  s.write("docs/deep/inside", "kept in the trash");
  s.write("plain.txt", "plain");
  LocalSide side(*synced.folder);
  for (const std::string path : {"plain.txt", "docs"}) {
    SCOPED_TRACE(path);
    side.trash(trash_of(s, path));
    EXPECT_FALSE(s.exists(path));
    const auto name = trashed_as(s.at(path));
    ASSERT_TRUE(name) << "no .trashinfo names " << s.at(path);
    EXPECT_TRUE(fs::exists(home_trash() / "files" / *name));
  }
  const auto docs = trashed_as(s.at("docs"));
  ASSERT_TRUE(docs);
  std::ifstream inside(home_trash() / "files" / *docs / "deep/inside");
  std::string text;
  std::getline(inside, text);
  EXPECT_EQ(text, "kept in the trash");
}

TEST(Trash, RefusesAnItemThatChangedSinceThePlan) {
  testing::SyncedScratch synced;
  const Scratch& s = synced.scratch;
  s.write("edited", "before");
  const TrashLocal op = trash_of(s, "edited");
  // The new text is 13 bytes against 6 before, so the stamp differs by size even if both writes
  // share one mtime.
  s.write("edited", "after, longer");
  LocalSide side(*synced.folder);
  EXPECT_EQ(testing::refusal_of([&] { side.trash(op); }), LocalErrorKind::world_moved);
  EXPECT_EQ(s.read("edited"), "after, longer");
  EXPECT_FALSE(trashed_as(s.at("edited")));
}

TEST(Trash, AFileSystemWithoutAUsableTrashRefusesAndRemovesNothing) {
  testing::SyncedScratch synced(256 * 1024);
  // The folder is empty when the tmpfs could not be mounted, so this test must come before the
  // folder is dereferenced.
  if (!synced.folder) GTEST_SKIP() << "mounting a tmpfs is not allowed here (needs root)";
  const Scratch& s = synced.scratch;
  s.write("kept", "still here");
  LocalSide side(*synced.folder);
  std::string what;
  EXPECT_EQ(testing::refusal_of([&] { side.trash(trash_of(s, "kept")); }, &what), LocalErrorKind::no_trash) << what;
  EXPECT_EQ(s.read("kept"), "still here");
}

}  // namespace
}  // namespace redar::sync::local
