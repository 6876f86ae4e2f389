// The test a pass makes before planning: two sides that hold exactly what the base agreed on are
// quiet, and any single difference on either side (the kinds a plan acts on) is not.
#include <gtest/gtest.h>

#include <functional>

#include "quiet.hpp"

namespace redar::sync::engine {
namespace {

// Checks sides_agree_with_base on small hand-made trees. A World keeps the base, local and drive
// rows as plain vectors, so a case can edit one row by index before quiet() loads them into the
// real trees and asks for the verdict. Each case takes a fresh synced() world and changes the
// local or the drive rows, leaving the base as it was.
struct World {
  std::vector<BaseEntry> base;
  std::vector<LocalEntry> local;
  std::vector<RemoteItem> remote;
};

// A folder "Docs" holding "a.txt", and "b.txt" at the top, synced.
World synced() {
  // Base and local rows share these stamps, so they start out equal; the sizes 5 and 7 are also
  // those of the drive rows.
  const LocalStamp docs{{1, 10}, 0, 0}, a{{1, 11}, 5, 1000}, b{{1, 12}, 7, 2000};
  World w;
  // All three vectors keep the order Docs, a.txt, b.txt, because the cases pick rows by position:
  // index 1 is a.txt, and pop_back drops b.txt.
  w.base = {{Uid("docs"), Path::of("Docs"), Kind::folder, "", 2, docs},
            {Uid("a"), Path::of("Docs/a.txt"), Kind::file, "hash-a", 3, a},
            {Uid("b"), Path::of("b.txt"), Kind::file, "hash-b", 4, b}};
  w.local = {{Path::of("Docs"), LocalKind::folder, docs, std::nullopt},
             {Path::of("Docs/a.txt"), LocalKind::file, a, std::nullopt},
             {Path::of("b.txt"), LocalKind::file, b, std::nullopt}};
  // A drive row names its parent by uid, with nullopt for the top; versions and hashes repeat the
  // base's.
  w.remote = {{Uid("docs"), std::nullopt, "Docs", Kind::folder, 2, "", 0},
              {Uid("a"), Uid("docs"), "a.txt", Kind::file, 3, "hash-a", 5},
              {Uid("b"), std::nullopt, "b.txt", Kind::file, 4, "hash-b", 7}};
  return w;
}

bool quiet(const World& w) {
  BaseTree base;
  for (const auto& e : w.base) base.link(e);
  LocalTree local;
  for (const auto& e : w.local) local.add(e);
  RemoteTree remote;
  for (const auto& item : w.remote) remote.apply(item, false);
  return sides_agree_with_base(base, local, remote);
}

TEST(SidesAgreeWithBase, OnlyTheVeryTreesTheBaseAgreedOnAreQuiet) {
  // Guards the cases below, which a check that always answered false would pass.
  ASSERT_TRUE(quiet(synced()));
  struct Case {
    std::string what;
    std::function<void(World&)> change;
  };
  const std::vector<Case> cases{
      {"a local edit (mtime and size)",
       [](World& w) {
         // The inode stays 11, as in an edit in place: size goes from 5 to 6, mtime from 1000 to
         // 1001.
         w.local[1].stamp = {{1, 11}, 6, 1001};
       }},
      {"a local edit of the mtime alone", [](World& w) { w.local[2].stamp.mtime_ns = 2001; }},
      {"a local file replaced (another inode)", [](World& w) { w.local[2].stamp.id.inode = 99; }},
      {"a new local file",
       [](World& w) {
         w.local.push_back({Path::of("c.txt"), LocalKind::file, {{1, 13}, 1, 1}, {}});
       }},
      {"a local removal", [](World& w) { w.local.pop_back(); }},
      {"a local rename", [](World& w) { w.local[2].path = Path::of("B.txt"); }},
      {"a symlink where the file was", [](World& w) { w.local[2].kind = LocalKind::symlink; }},
      {"a local folder where the file was", [](World& w) { w.local[2].kind = LocalKind::folder; }},
      {"a drive edit", [](World& w) { w.remote[1].version = 5, w.remote[1].hash = "hash-a2"; }},
      {"a drive change of the version alone", [](World& w) { w.remote[2].version = 5; }},
      {"a drive rename", [](World& w) { w.remote[2].name = "B.txt"; }},
      {"a drive move to the top", [](World& w) { w.remote[1].parent.reset(); }},
      {"a drive move into a folder", [](World& w) { w.remote[2].parent = Uid("docs"); }},
      {"a new drive file",
       [](World& w) {
         w.remote.push_back({Uid("c"), std::nullopt, "c.txt", Kind::file, 1, "h", 1});
       }},
      {"a drive removal", [](World& w) { w.remote.pop_back(); }},
      {"the same name on the drive for another item", [](World& w) { w.remote[2].uid = Uid("b2"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew each time, so that one case's change cannot hide that the next goes unnoticed.
    World w = synced();
    c.change(w);
    EXPECT_FALSE(quiet(w));
  }
}

}  // namespace
}  // namespace redar::sync::engine
