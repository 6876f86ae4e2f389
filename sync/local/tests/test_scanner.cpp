// The scanner on a real folder: kinds, identities, when it hashes, and what it reports and leaves out.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "digests.hpp"
#include "redar/sync/local/scanner.hpp"
#include "scratch.hpp"

namespace redar::sync::local {
namespace {

using redar::testing::sha256_hex;
namespace fs = std::filesystem;

std::map<std::string, LocalKind> kinds(const LocalTree& tree) {
  std::map<std::string, LocalKind> found;
  for (const auto& [path, entry] : tree.entries()) found[path.str()] = entry.kind;
  return found;
}

TEST(Scanner, ReportsEveryKindWithoutFollowingSymlinksOrListingItsOwnFiles) {
  testing::SyncedScratch synced;
  const testing::Scratch& s = synced.scratch;
  testing::Scratch outside;
  outside.write("secret", "not in the synced folder");
  s.make_folder("docs/deep");
  s.write("docs/deep/report.txt", "quarterly numbers");
  s.write(".hidden", "hidden files are synced");
  s.write("empty", "");
  s.write(".redar-sync-1234", "a download in progress");
  fs::create_directory_symlink(outside.dir(), s.at("docs/outside"));
  fs::create_symlink("report.txt", s.at("docs/deep/link"));
  ASSERT_EQ(::mkfifo(s.at("pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = s.at("socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const ScanResult result = scan(*synced.folder, BaseTree());
  ::close(sock);
  const std::map<std::string, LocalKind> expected = {
      {".hidden", LocalKind::file},
      {"docs", LocalKind::folder},
      {"docs/deep", LocalKind::folder},
      {"docs/deep/link", LocalKind::symlink},
      {"docs/deep/report.txt", LocalKind::file},
      {"docs/outside", LocalKind::symlink},
      {"empty", LocalKind::file},
      {"pipe", LocalKind::special},
      {"socket", LocalKind::special},
  };
  EXPECT_EQ(kinds(result.tree), expected);
  EXPECT_TRUE(result.notes.empty());
  EXPECT_FALSE(result.tree.marker_missing);
  EXPECT_EQ(result.files_hashed, 3u);

  const LocalEntry* report = result.tree.find(Path::of("docs/deep/report.txt"));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->hash, sha256_hex("quarterly numbers"));
  EXPECT_EQ(report->stamp, s.stamp("docs/deep/report.txt"));
  EXPECT_EQ(result.tree.find(Path::of("empty"))->hash, sha256_hex(""));
  const LocalEntry* docs = result.tree.find(Path::of("docs"));
  EXPECT_EQ(docs->stamp.id, s.stamp("docs").id);
  EXPECT_EQ(docs->stamp.size, 0u);
  EXPECT_EQ(docs->stamp.mtime_ns, 0);
  EXPECT_FALSE(result.tree.find(Path::of("docs/outside"))->hash);
}

TEST(Scanner, HashesOnlyFilesWhoseStampMovedSinceTheBase) {
  testing::SyncedScratch synced;
  const testing::Scratch& s = synced.scratch;
  s.make_folder("a");
  for (const char* name : {"a/same", "a/edited", "a/touched", "a/renamed", "a/replaced", "a/moved-folder-file"}) {
    s.write(name, std::string("content of ") + name);
  }
  s.make_folder("a/folder");
  s.write("a/folder/inside", "inside");
  const ScanResult first = scan(*synced.folder, BaseTree());
  EXPECT_EQ(first.files_hashed, 7u);
  const BaseTree base = testing::synced_base(first.tree);

  const ScanResult unchanged = scan(*synced.folder, base);
  EXPECT_EQ(unchanged.files_hashed, 0u);
  EXPECT_EQ(unchanged.tree.find(Path::of("a/same"))->hash, sha256_hex("content of a/same"))
      << "an unchanged file keeps the base's hash";

  s.write("a/edited", "new words");
  const auto old_time = s.lstat("a/touched").st_mtim;
  const timespec later[2] = {{0, UTIME_OMIT}, {old_time.tv_sec + 5, old_time.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.at("a/touched").c_str(), later, 0), 0);
  fs::rename(s.at("a/renamed"), s.at("renamed-to-top"));
  fs::rename(s.at("a/folder"), s.at("folder-moved"));
  s.write("a/replaced.new", "content of a/replaced");  // same size, another inode: a save by rename
  fs::rename(s.at("a/replaced.new"), s.at("a/replaced"));

  const ScanResult after = scan(*synced.folder, base);
  EXPECT_EQ(after.files_hashed, 3u) << "edited, touched and replaced; renames and moves keep their stamps";
  EXPECT_EQ(after.tree.find(Path::of("a/edited"))->hash, sha256_hex("new words"));
  EXPECT_EQ(after.tree.find(Path::of("a/touched"))->hash, sha256_hex("content of a/touched"));
  EXPECT_EQ(after.tree.find(Path::of("a/replaced"))->hash, sha256_hex("content of a/replaced"));
  // Identities survive renames and moves, within and across folders.
  EXPECT_EQ(after.tree.find(Path::of("renamed-to-top"))->stamp, first.tree.find(Path::of("a/renamed"))->stamp);
  EXPECT_EQ(after.tree.find(Path::of("renamed-to-top"))->hash, sha256_hex("content of a/renamed"));
  EXPECT_EQ(after.tree.find(Path::of("folder-moved"))->stamp.id, first.tree.find(Path::of("a/folder"))->stamp.id);
  EXPECT_EQ(after.tree.find(Path::of("folder-moved/inside"))->stamp,
            first.tree.find(Path::of("a/folder/inside"))->stamp);
  EXPECT_NE(after.tree.find(Path::of("a/replaced"))->stamp.id, first.tree.find(Path::of("a/replaced"))->stamp.id);
}

// The racy stamp: a file rewritten with the same size within the tick of its mtime keeps its
// stamp, so neither a hash read in that tick nor a base hash recorded in it may stand for the new
// content.
TEST(Scanner, AnEditThatKeepsTheStampWithinOneMtimeTickIsNotMissed) {
  // The scan's own hash. Write, scan and rewrite come within microseconds, mostly inside one tick
  // of the kernel's coarse clock (where the kernel does not stamp finer once a time was read); over
  // the rounds, one would be missed unless the scan waits out the tick before it reads.
  for (int round = 0; round < 20; ++round) {
    testing::SyncedScratch synced;
    const testing::Scratch& s = synced.scratch;
    s.write("f", "first version");
    const ScanResult seen = scan(*synced.folder, BaseTree());
    ASSERT_EQ(seen.tree.find(Path::of("f"))->hash, sha256_hex("first version"));
    s.write("f", "other version");
    const ScanResult next = scan(*synced.folder, testing::synced_base(seen.tree));
    ASSERT_EQ(next.tree.find(Path::of("f"))->hash, sha256_hex("other version")) << "round " << round;
  }

  // A base hash recorded by a download in the same second as an edit, on a file system that keeps
  // whole seconds: the edit kept the stamp the download recorded.
  testing::SyncedScratch synced;
  const testing::Scratch& s = synced.scratch;
  const auto whole_second = [&] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, s.at("f").c_str(), times, 0), 0);
    return now.tv_sec;
  };
  LocalTree recorded;
  time_t second = 0;
  do {
    s.write("f", "downloaded");
    second = whole_second();
    recorded = LocalTree();
    recorded.add({Path::of("f"), LocalKind::file, s.stamp("f"), sha256_hex("downloaded")});
    s.write("f", "edited now");
  } while (whole_second() != second);  // the edit fell in the next second: again
  const ScanResult next = scan(*synced.folder, testing::synced_base(recorded));
  EXPECT_EQ(next.tree.find(Path::of("f"))->hash, sha256_hex("edited now"));
}

TEST(Scanner, AFileThatVanishesOrChangesWhileHashedIsReportedAndNeverFailsThePass) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> meanwhile;  // runs as the scanner is about to read the file
    std::optional<ScanNote::Reason> note;
    bool kept;
  };
  const Case cases[] = {
      {"left alone", [](const fs::path&) {}, std::nullopt, true},
      {"removed", [](const fs::path& p) { fs::remove(p); }, ScanNote::Reason::vanished, false},
      {"appended to", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, ScanNote::Reason::changed,
       true},
      {"replaced by a fifo",
       [](const fs::path& p) {
         fs::remove(p);
         ::mkfifo(p.c_str(), 0600);
       },
       ScanNote::Reason::changed, true},
      {"replaced by a symlink",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/etc/hostname", p);
       },
       ScanNote::Reason::changed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SyncedScratch synced;
    synced.scratch.make_folder("d");
    synced.scratch.write("d/busy", "being written");
    synced.scratch.write("d/calm", "left alone");
    std::vector<std::string> heard;
    const ScanResult result = scan(*synced.folder, BaseTree(), [&](const Path& path, std::uint64_t size) {
      heard.push_back(path.str() + ":" + std::to_string(size));
      if (path.str() == "d/busy") c.meanwhile(synced.scratch.at("d/busy"));
    });
    EXPECT_EQ(heard, (std::vector<std::string>{"d/busy:13", "d/calm:10"}));
    std::vector<ScanNote> expected_notes;
    if (c.note) expected_notes.push_back({"d/busy", *c.note});
    EXPECT_EQ(result.notes, expected_notes);
    const LocalEntry* busy = result.tree.find(Path::of("d/busy"));
    ASSERT_EQ(busy != nullptr, c.kept);
    if (busy != nullptr) {
      // Kept with the stamp first seen and no hash unless it was read whole: a later operation on
      // it finds its stamp moved and refuses.
      EXPECT_EQ(busy->hash.has_value(), !c.note);
      EXPECT_EQ(busy->kind, LocalKind::file);
    }
    EXPECT_EQ(result.tree.find(Path::of("d/calm"))->hash, sha256_hex("left alone"));
    EXPECT_EQ(result.files_hashed, c.note ? 1u : 2u);
  }
}

TEST(Scanner, DoesNotEnterAMountPointInsideTheFolder) {
  if (!testing::can_mount()) GTEST_SKIP() << "mounting a tmpfs is not allowed here (needs root)";
  testing::SyncedScratch synced;
  synced.scratch.make_folder("usb");
  ASSERT_EQ(::mount("tmpfs", synced.scratch.at("usb").c_str(), "tmpfs", 0, "size=64k"), 0);
  synced.scratch.write("usb/on-the-stick", "x");
  const ScanResult result = scan(*synced.folder, BaseTree());
  ::umount2(synced.scratch.at("usb").c_str(), MNT_DETACH);
  EXPECT_EQ(result.tree.find(Path::of("usb"))->kind, LocalKind::special);
  EXPECT_EQ(result.tree.find(Path::of("usb/on-the-stick")), nullptr);
  EXPECT_EQ(result.notes, (std::vector<ScanNote>{{"usb", ScanNote::Reason::other_file_system}}));
}

}  // namespace
}  // namespace redar::sync::local
