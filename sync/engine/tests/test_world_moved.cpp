// A pass whose plan meets a world that moved after it was made: the drive's item at another version
// (412), a local file no longer as planned, a name taken on the drive meanwhile. The pass runs in
// this process so that the change lands right before the operation it upsets; it must make a new
// plan, end idle, and leave both sides agreeing with nothing lost.
#include <fstream>
#include <functional>

#include "digests.hpp"
#include "run_fixture.hpp"

namespace redar::sync::engine::testing {
namespace {

namespace fs = std::filesystem;
using redar::testing::sha256_hex;

std::size_t count_of(const std::map<std::string, std::string>& tree, const std::string& hash) {
  std::size_t n = 0;
  for (const auto& [path, h] : tree) n += h == hash;
  return n;
}

class WorldMoved : public RunOnce {
 protected:
  const RemoteItem& drive_item(const std::string& path) {
    tree_ = drive_tree();
    return tree_.at(path).item;
  }

 private:
  std::map<std::string, DriveEntry> tree_;
};

template <class Op>
bool is(const Operation& op) {
  return std::holds_alternative<Op>(op);
}

TEST_F(WorldMoved, ARefusedOperationMakesANewPlan) {
  write("c1.txt", "one");
  write("c2.txt", "two");
  converge();
  const Uid c1 = drive_item("c1.txt").uid, c2 = drive_item("c2.txt").uid;

  struct Case {
    std::string what;
    std::function<void()> change;                  // what the plan is made for
    std::function<bool(const Operation&)> target;  // the operation the world moves under
    std::function<void()> move_world;              // done once, right before that operation
    std::function<void()> check;                   // once both sides agree again
  };
  const std::vector<Case> cases{
      {"the drive's item moved on (412)", [&] { fs::rename(folder() / "c1.txt", folder() / "c1 local.txt"); },
       is<MoveRemote>,
       [&] {
         const auto& item = drive_item("c1.txt");
         client.move(item.uid, item.version, std::nullopt, Name::of("c1 drive.txt"));
       },
       [&] {
         // One file, the same drive item, wherever it ended up.
         EXPECT_EQ(count_of(local_tree(), sha256_hex("one")), 1u);
         EXPECT_EQ(drive_records().at(c1).item.hash, sha256_hex("one"));
         EXPECT_FALSE(drive_records().at(c1).in_trash);
       }},
      {"the local file changed after the scan",
       [&] {
         const auto& item = drive_item("c2.txt");
         client.move(item.uid, item.version, std::nullopt, Name::of("c2 drive.txt"));
       },
       is<MoveLocal>, [&] { write("c2.txt", "two, edited locally"); },
       [&] {
         EXPECT_EQ(count_of(local_tree(), sha256_hex("two, edited locally")), 1u);
         EXPECT_EQ(drive_records().at(c2).item.hash, sha256_hex("two, edited locally"));
       }},
      {"the name was taken on the drive", [&] { write("c3.txt", "local three"); }, is<UploadNewFile>,
       [&] { upload(std::nullopt, "c3.txt", "drive three"); },
       [&] {
         const auto tree = local_tree();
         EXPECT_EQ(count_of(tree, sha256_hex("local three")), 1u);
         EXPECT_EQ(count_of(tree, sha256_hex("drive three")), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    bool moved = false;
    const auto report = pass_here([&](const Operation& op) {
      if (moved || !c.target(op)) return;
      moved = true;
      c.move_world();
    });
    EXPECT_TRUE(moved) << "no operation to move the world under";
    EXPECT_EQ(report.status.state, PassState::idle) << report.line;
    converge();
    c.check();
  }
}

// A pass ended right after it renamed a local file to its conflict copy's name, before the journal
// heard of it (a kill at that instant): the next pass must not read the rename as the user's move of
// the synced file and follow it on the drive. The drive's version keeps the name, the local one
// stays one conflict copy.
TEST_F(WorldMoved, APassEndedRightAfterAConflictCopysRenameLeavesTheNamesAsPlanned) {
  write("note.txt", "agreed");
  converge();
  write("note.txt", "edited here");
  const auto& item = drive_item("note.txt");
  const fs::path scratch = dir_ / "home" / "theirs";
  std::ofstream(scratch, std::ios::binary) << "edited there";
  remote::UploadSource theirs;
  theirs.file = scratch;
  theirs.expected = stamp_of(scratch);
  client.upload_content(theirs, item.uid, item.version);

  struct Ended {};
  bool renamed = false;
  EXPECT_THROW(pass_here([&](const Operation& op) {
                 const auto* copy = std::get_if<MakeConflictCopy>(&op);
                 if (!copy) return;
                 // The rename the operation makes, then the end of the process.
                 fs::rename(folder() / copy->local.path.str(), folder() / copy->to.str());
                 renamed = true;
                 throw Ended{};
               }),
               Ended);
  ASSERT_TRUE(renamed);
  converge();
  const auto tree = local_tree();
  ASSERT_TRUE(tree.count("note.txt"));
  EXPECT_EQ(tree.at("note.txt"), sha256_hex("edited there"));
  std::size_t copies = 0;
  for (const auto& [path, hash] : tree) {
    if (path == "note.txt") continue;
    ++copies;
    EXPECT_EQ(hash, sha256_hex("edited here")) << path;
    EXPECT_EQ(path.find("copia in conflitto"), path.rfind("copia in conflitto")) << "a copy of a copy: " << path;
  }
  EXPECT_EQ(copies, 1u);
  EXPECT_EQ(drive_records().at(item.uid).item.name, "note.txt") << "the drive's file followed the rename";
}

}  // namespace
}  // namespace redar::sync::engine::testing
