// The synced folder's set-up and the checks that stop a pass when the folder vanished or is another.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>

#include "redar/sync/local/errors.hpp"
#include "redar/sync/local/folder.hpp"
#include "redar/sync/local/scanner.hpp"
#include "scratch.hpp"

namespace redar::sync::local {
namespace {

using testing::Scratch;
namespace fs = std::filesystem;

// Folds both outcomes into one comparable value: nullopt means the folder opened, which lets the
// table below expect success and failure in the same way.
std::optional<FolderProblem> problem_of(const std::variant<SyncFolder, FolderProblem>& opened) {
  if (const auto* problem = std::get_if<FolderProblem>(&opened)) return *problem;
  return std::nullopt;
}

TEST(SyncFolderSetUp, WritesAMarkerOnceAndKeepsIt) {
  Scratch scratch;
  const FolderIdentity first = SyncFolder::set_up(scratch.dir());
  EXPECT_EQ(first.device, static_cast<std::uint64_t>(scratch.lstat("").st_dev));
  EXPECT_EQ(first.marker_id.size(), 32u);
  // The file holds the 32 characters of the id and a newline, 33 bytes in all.
  EXPECT_EQ(scratch.read(".redar-sync"), first.marker_id + "\n");
  // A fresh id on the second call would turn every identity recorded earlier into other_marker.
  EXPECT_EQ(SyncFolder::set_up(scratch.dir()), first) << "setting up again must keep the folder's id";
  EXPECT_EQ(scratch.temporaries(), 0u);

  Scratch other;
  // Ids have to differ between folders, or one synced folder put in another's place on the same
  // device would pass as it.
  EXPECT_NE(SyncFolder::set_up(other.dir()).marker_id, first.marker_id);
}

TEST(SyncFolderSetUp, RefusesWhatIsNotAFolder) {
  Scratch scratch;
  scratch.write("file", "x");
  EXPECT_THROW(SyncFolder::set_up(scratch.at("file")), LocalError);
  // Set-up does not create a missing folder; it refuses, as it does for a file.
  EXPECT_THROW(SyncFolder::set_up(scratch.at("nothing")), LocalError);
}

TEST(SyncFolderOpen, TellsEveryWayTheFolderIsNoLongerTheSyncedOne) {
  struct Case {
    const char* name;
    // Changes the folder (or what was recorded of it) after set-up.
    std::function<void(const fs::path& folder, FolderIdentity& recorded)> change;
    std::optional<FolderProblem> expected;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&, FolderIdentity&) {}, std::nullopt},
      {"removed", [](const fs::path& f, FolderIdentity&) { fs::remove_all(f); }, FolderProblem::missing},
      {"renamed away", [](const fs::path& f, FolderIdentity&) { fs::rename(f, f.string() + ".old"); },
       FolderProblem::missing},
      {"a file in its place",
       [](const fs::path& f, FolderIdentity&) {
         fs::remove_all(f);
         std::ofstream(f) << "x";
       },
       FolderProblem::not_a_folder},
      {"a symlink to it in its place",
       [](const fs::path& f, FolderIdentity&) {
         // The link leads to the very same folder, with the right device and marker, so the
         // refusal must come from looking at the path itself without following it.
         fs::rename(f, f.string() + ".real");
         fs::create_directory_symlink(f.string() + ".real", f);
       },
       FolderProblem::not_a_folder},
      {"recorded on another device", [](const fs::path&, FolderIdentity& r) { r.device += 1; },
       FolderProblem::other_file_system},
      {"marker removed", [](const fs::path& f, FolderIdentity&) { fs::remove(f / ".redar-sync"); },
       FolderProblem::marker_missing},
      {"marker now a folder",
       [](const fs::path& f, FolderIdentity&) {
         // The name is still there but is no longer a file, which counts the same as no marker.
         fs::remove(f / ".redar-sync");
         fs::create_directory(f / ".redar-sync");
       },
       FolderProblem::marker_missing},
      {"emptied and made again",
       [](const fs::path& f, FolderIdentity&) {
         // The new folder lies on the same device under the same name, so the absent marker is
         // what gives it away.
         fs::remove_all(f);
         fs::create_directory(f);
       },
       FolderProblem::marker_missing},
      {"another synced folder's marker",
       [](const fs::path& f, FolderIdentity&) { std::ofstream(f / ".redar-sync") << "0123\n"; },
       FolderProblem::other_marker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    // The synced folder is a child of the scratch folder, so what the cases rename to ".old" or
    // ".real" stays inside it and goes with it.
    const fs::path folder = scratch.at("synced");
    fs::create_directory(folder);
    FolderIdentity recorded = SyncFolder::set_up(folder);
    c.change(folder, recorded);
    EXPECT_EQ(problem_of(SyncFolder::open(folder, recorded)), c.expected);
  }
}

TEST(SyncFolderOpen, RecheckSeesTheFolderReplacedUnderIt) {
  Scratch scratch;
  const fs::path folder = scratch.at("synced");
  fs::create_directory(folder);
  const FolderIdentity recorded = SyncFolder::set_up(folder);
  auto opened = SyncFolder::open(folder, recorded);
  ASSERT_TRUE(std::holds_alternative<SyncFolder>(opened));
  const SyncFolder& synced = std::get<SyncFolder>(opened);
  EXPECT_EQ(synced.recheck(), std::nullopt);

  // A copy with the same marker in its place is still not the folder this pass walks.
  fs::rename(folder, scratch.at("moved"));
  fs::create_directory(folder);
  // The marker's content and the device now match the record, so open() would have nothing to
  // object to; recheck() has to compare with the folder it opened.
  fs::copy_file(scratch.at("moved/.redar-sync"), folder / ".redar-sync");
  EXPECT_EQ(synced.recheck(), FolderProblem::missing);
  // The opened folder still exists as "moved", yet the answer stays `missing`, since what counts
  // is what the path leads to.
  fs::remove_all(folder);
  EXPECT_EQ(synced.recheck(), FolderProblem::missing);
}

TEST(SyncFolderOpen, AFolderWhoseDiskIsUnmountedIsOnAnotherFileSystem) {
  Scratch scratch(1 << 20);
  if (!scratch.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here (needs root)";
  // Taken while the tmpfs is mounted, so the recorded device is the tmpfs and not the disk below
  // it.
  const FolderIdentity recorded = SyncFolder::set_up(scratch.dir());
  // Without MNT_DETACH this fails if something still holds the tmpfs open. The destructor's own
  // unmount then finds nothing mounted, and its result is ignored.
  ASSERT_EQ(::umount2(scratch.dir().c_str(), 0), 0);
  // The bare mount point: another device, and no marker either; the device is what it tells first.
  EXPECT_EQ(problem_of(SyncFolder::open(scratch.dir(), recorded)), FolderProblem::other_file_system);
}

TEST(SyncFolderOpen, AScanAfterTheMarkerWentSaysSoInsteadOfReportingRemovals) {
  testing::SyncedScratch synced;
  synced.scratch.write("kept", "x");
  // The folder was opened while the marker was there, so the scan is the one that has to notice
  // the loss.
  fs::remove(synced.scratch.at(".redar-sync"));
  const ScanResult result = scan(*synced.folder, BaseTree());
  EXPECT_TRUE(result.tree.marker_missing);
}

}  // namespace
}  // namespace redar::sync::local
