// The synced base keeps its invariants: linked on both sides, unique places, parents present.
#include <gtest/gtest.h>

#include "redar/sync/operations.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync {
namespace {

BaseEntry entry(const std::string& uid, const std::string& path, Kind kind, std::uint64_t inode) {
  return {Uid(uid), Path::of(path), kind, kind == Kind::file ? "h" + uid : "", 1, {{1, inode}, 0, 0}};
}

TEST(SyncBaseTree, RefusesWhatWouldBreakIt) {
  struct Case {
    const char* what;
    BaseEntry entry;
  };
  const Case cases[] = {
      {"no parent", entry("x", "missing/x", Kind::file, 50)},
      {"a file as parent", entry("x", "f/x", Kind::file, 50)},
      {"a taken place", entry("x", "d", Kind::folder, 50)},
      {"a uid and an identity of two entries", entry("d", "z", Kind::folder, 3)},
      {"a folder with entries turned file", entry("d", "d", Kind::file, 1)},
  };
  for (const auto& c : cases) {
    BaseTree base;
    base.link(entry("d", "d", Kind::folder, 1));
    base.link(entry("c", "d/c", Kind::file, 2));
    base.link(entry("f", "f", Kind::file, 3));
    EXPECT_THROW(base.link(c.entry), std::logic_error) << c.what;
    EXPECT_EQ(base.entries().size(), 3u) << c.what;
  }
  BaseTree base;
  base.link(entry("d", "d", Kind::folder, 1));
  base.link(entry("e", "d/e", Kind::folder, 2));
  EXPECT_THROW(base.move(Uid("d"), Path::of("d/e/d")), std::logic_error);
  EXPECT_THROW(base.move(Uid("nope"), Path::of("x")), std::logic_error);
  EXPECT_THROW(Uid(""), std::invalid_argument);
}

TEST(SyncBaseTree, MovesAndRelinksCarryWhatIsBelow) {
  BaseTree base;
  base.link(entry("d", "d", Kind::folder, 1));
  base.link(entry("c", "d/c", Kind::file, 2));
  base.move(Uid("d"), Path::of("e"));
  ASSERT_NE(base.find(Uid("c")), nullptr);
  EXPECT_EQ(base.find(Uid("c"))->path, Path::of("e/c"));
  EXPECT_EQ(base.find(FileId{1, 2})->uid, Uid("c"));
  EXPECT_EQ(base.find(Path::of("d/c")), nullptr);

  // A new uid for the same local folder (recreated on the drive): the link is replaced in place,
  // what is below it stays.
  base.link(entry("d2", "e", Kind::folder, 1));
  EXPECT_EQ(base.find(Uid("d")), nullptr);
  EXPECT_EQ(base.find(Path::of("e"))->uid, Uid("d2"));
  EXPECT_EQ(base.find(Path::of("e/c"))->uid, Uid("c"));

  // Found by uid, placed elsewhere with a new identity: moved there.
  base.link(entry("c", "c", Kind::file, 9));
  EXPECT_EQ(base.find(Uid("c"))->path, Path::of("c"));
  EXPECT_EQ(base.find(FileId{1, 2}), nullptr);
  EXPECT_EQ(base.file_count(), 1u);

  base.unlink_subtree(Path::of("e"));
  EXPECT_EQ(base.entries().size(), 1u);
  EXPECT_EQ(base.find(Uid("d2")), nullptr);
}

// A local item the pass just made may get the inode of an item removed meanwhile whose entry the
// base still holds: the new item takes the identity, the old entry keeps its place without it (its
// removal is for the next plan to see), and nothing refuses.
TEST(SyncBaseTree, AnItemJustMadeLocallyTakesAnIdentityItsOldHolderLost) {
  const LocalStamp reused{{1, 1}, 9, 9};  // the inode of the folder d, given again
  struct Case {
    const char* what;
    Operation op;
    std::string uid, path;
  };
  const Case cases[] = {
      {"a new download", DownloadNewFile{Path::of("n.txt"), {}, Uid("n"), 4, {}, "hn", 9}, "n", "n.txt"},
      {"a new folder", CreateLocalFolder{Path::of("g"), {}, Uid("g"), 4}, "g", "g"},
      {"new content of another file", DownloadContent{{Path::of("f"), {{1, 3}, 0, 0}}, Uid("f"), 4, {}, "hf2", 9}, "f",
       "f"},
      // An item made locally since the scan and sent to the drive, or found on both sides.
      {"a new upload", UploadNewFile{{Path::of("u.txt"), reused}, "hu", {}, Name::of("u.txt"), {}}, "u", "u.txt"},
      {"a folder made on the drive", CreateRemoteFolder{{Path::of("k"), reused}, {}, Name::of("k"), {}}, "k", "k"},
      {"another file's content sent", UploadContent{{Path::of("f"), reused}, "hf2", Uid("f"), 1, {}}, "f", "f"},
      {"a new file on both sides", RecordSynced{Uid("r"), {}, Name::of("r.txt"), Kind::file, "hr", 4, reused}, "r",
       "r.txt"},
      {"a new folder on both sides", RecordSynced{Uid("q"), {}, Name::of("q"), Kind::folder, "", 4, reused}, "q", "q"},
  };
  // An empty folder is the quiet case: taken over by the new item's record, it would leave the base
  // without a word, and whatever the plan put into it after would find no folder to record it in.
  for (const bool empty : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (empty ? ", the folder empty" : ", the folder holding a file"));
      BaseTree base;
      base.link(entry("d", "d", Kind::folder, 1));
      if (!empty) base.link(entry("c", "d/c", Kind::file, 2));
      base.link(entry("f", "f", Kind::file, 3));
      Outcome outcome;
      outcome.local = reused;
      outcome.version = 4;
      outcome.uid = Uid(c.uid);
      outcome.hash = "h" + c.uid;
      ASSERT_NO_THROW(record_outcome(base, c.op, outcome, {}));
      ASSERT_NE(base.find(reused.id), nullptr);
      EXPECT_EQ(base.find(reused.id)->uid, Uid(c.uid));
      EXPECT_EQ(base.find(reused.id)->path, Path::of(c.path));
      // The folder that lost its inode is still synced, with what is below it.
      ASSERT_NE(base.find(Uid("d")), nullptr);
      EXPECT_EQ(base.find(Uid("d"))->path, Path::of("d"));
      EXPECT_NE(base.find(Uid("d"))->local.id, reused.id);
      EXPECT_EQ(base.find(Uid("c")) != nullptr, !empty);
      // What the plan downloads into that folder afterwards is recorded there.
      RemoteParent folder_d;
      folder_d.uid = Uid("d");
      const DownloadNewFile into_d{Path::of("d/z"), folder_d, Uid("z"), 4, std::nullopt, "hz", 9};
      Outcome into;
      into.local = LocalStamp{{1, 7}, 9, 9};
      ASSERT_NO_THROW(record_outcome(base, into_d, into, {}));
      EXPECT_EQ(base.find(Uid("z"))->path, Path::of("d/z"));
    }
}

}  // namespace
}  // namespace redar::sync
