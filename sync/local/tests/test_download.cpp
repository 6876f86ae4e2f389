// The atomic download target on a real folder (and a small tmpfs for a full disk), and the sweep of
// temporaries a crash left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "digests.hpp"
#include "redar/sync/local/errors.hpp"
#include "redar/sync/local/local_side.hpp"
#include "scratch.hpp"

namespace redar::sync::local {
namespace {

namespace fs = std::filesystem;
using redar::testing::sha256_hex;
using testing::Scratch;

// Hash and size are both derived from `content`, so a test provokes a mismatch by writing other
// bytes to the target than it named here.
DownloadNewFile new_file(const std::string& path, const std::string& content) {
  return DownloadNewFile{Path::of(path), {}, Uid("u1"), 3, std::nullopt, sha256_hex(content), content.size()};
}

// The stamp is read from disk at this moment, so the file must already exist or stamp() throws. A
// later change to the file makes the expectation stale, which is what the refusal cases rely on.
DownloadContent replacement(const Scratch& s, const std::string& path, const std::string& content) {
  return DownloadContent{
      {Path::of(path), s.stamp(path)}, Uid("u1"), 4, std::nullopt, sha256_hex(content), content.size()};
}

// The 16 bytes of "the whole report" arrive as pieces of 7, 7 and 2. Empty content makes no write
// call at all.
void write_all(DownloadTarget& target, const std::string& bytes) {
  // In pieces, as a body arrives.
  for (std::size_t at = 0; at < bytes.size(); at += 7)
    target.write(bytes.data() + at, std::min<std::size_t>(7, bytes.size() - at));
}

TEST(Download, ANewFileAppearsWholeUnderItsName) {
  testing::SyncedScratch synced;
  const Scratch& s = synced.scratch;
  s.make_folder("docs");
  LocalSide side(*synced.folder);
  DownloadTarget target = side.download(new_file("docs/report.txt", "the whole report"));
  EXPECT_TRUE(target.temporary_name().starts_with(".redar-sync-"));
  // The temporary lies in the destination's own folder, not at the top, hence the count in "docs"
  // at the end.
  EXPECT_TRUE(s.exists("docs/" + target.temporary_name()));
  write_all(target, "the whole report");
  EXPECT_FALSE(s.exists("docs/report.txt")) << "nothing under the name before the commit";
  const LocalStamp stamp = target.commit();
  EXPECT_EQ(s.read("docs/report.txt"), "the whole report");
  EXPECT_EQ(stamp, s.stamp("docs/report.txt"));
  EXPECT_EQ(s.temporaries("docs"), 0u);
}

TEST(Download, ATargetReplacedByAnotherTakesItsTemporaryAlong) {
  testing::SyncedScratch synced;
  LocalSide side(*synced.folder);
  DownloadTarget target = side.download(new_file("first", "one"));
  const std::string first = target.temporary_name();
  // Move assignment has to clean up what the target held before: "first" was neither committed nor
  // abandoned, so nothing else would remove its temporary.
  target = side.download(new_file("second", "two"));
  EXPECT_FALSE(synced.scratch.exists(first));
  // The one left belongs to "second"; two would mean that the assignment lost track of the first.
  EXPECT_EQ(synced.scratch.temporaries(), 1u);
  write_all(target, "two");
  target.commit();
  EXPECT_EQ(synced.scratch.temporaries(), 0u);
  EXPECT_EQ(synced.scratch.read("second"), "two");
}

TEST(Download, AReplacementKeepsTheOldFilesPermissions) {
  testing::SyncedScratch synced;
  const Scratch& s = synced.scratch;
  s.write("notes", "old notes");
  // These bits make 0640, which differs from the 0644 a new file gets under the usual umask, so
  // the check below cannot pass by accident.
  fs::permissions(s.at("notes"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  LocalSide side(*synced.folder);
  DownloadTarget target = side.download(replacement(s, "notes", "new notes, longer"));
  write_all(target, "new notes, longer");
  const LocalStamp stamp = target.commit();
  EXPECT_EQ(s.read("notes"), "new notes, longer");
  EXPECT_EQ(stamp, s.stamp("notes"));
  // The mask drops the file type from st_mode and keeps the permission, setuid, setgid and sticky
  // bits.
  EXPECT_EQ(s.lstat("notes").st_mode & 07777, 0640u);
  EXPECT_EQ(s.temporaries(), 0u);
}

TEST(Download, AFailureAnywhereLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    bool replace;  // a DownloadContent over "notes", else a DownloadNewFile at "fresh"
    // Runs after the operation was built with its stamp but before download(), so it plays a
    // change made between plan and start.
    std::function<void(const Scratch&)> before_begin;
    std::function<void(DownloadTarget&, const Scratch&)> run;  // after begin: writes, commits or gives up
    std::optional<LocalErrorKind> refused;
    // Tells a refusal by download() itself from one by a later write or commit, which may carry
    // the same kind.
    bool refused_at_begin = false;
  };
  const std::string content = "the drive's content";
  const auto nothing = [](const Scratch&) {};
  const auto all_then_commit = [&](DownloadTarget& t, const Scratch&) {
    write_all(t, content);
    t.commit();
  };
  const Case cases[] = {
      {"cut off midway and dropped", true, nothing,
       [&](DownloadTarget& t, const Scratch&) { write_all(t, content.substr(0, 9)); }, std::nullopt, false},
      {"cut off midway and abandoned", false, nothing,
       [&](DownloadTarget& t, const Scratch&) {
         // Nine of the 19 bytes are written, as pieces of 7 and 2. The case before this one writes
         // the same and relies on the target's destructor instead of abandon().
         write_all(t, content.substr(0, 9));
         t.abandon();
       },
       std::nullopt, false},
      {"too few bytes", true, nothing,
       [&](DownloadTarget& t, const Scratch&) {
         // Each write is fine by itself here, so the shortfall can show only at the commit. The
         // "too many bytes" case below has no commit: there the write has to refuse.
         write_all(t, content.substr(0, 9));
         t.commit();
       },
       LocalErrorKind::content_mismatch, false},
      {"too many bytes", false, nothing, [&](DownloadTarget& t, const Scratch&) { write_all(t, content + "!"); },
       LocalErrorKind::content_mismatch, false},
      {"other bytes", true, nothing,
       [&](DownloadTarget& t, const Scratch&) {
         // Changing one letter keeps the length at 19, so the size check passes and only the hash
         // can tell the difference.
         std::string other = content;
         other[0] = 'T';
         write_all(t, other);
         t.commit();
       },
       LocalErrorKind::content_mismatch, false},
      {"the old file edited during the download", true, nothing,
       [&](DownloadTarget& t, const Scratch& s) {
         write_all(t, content);
         // Appending changes the size as well, so the stamp differs even if the clock is too
         // coarse to move the mtime.
         std::ofstream(s.at("notes"), std::ios::app) << " and a local edit";
         t.commit();
       },
       LocalErrorKind::world_moved, false},
      {"the old file removed during the download", true, nothing,
       [&](DownloadTarget& t, const Scratch& s) {
         write_all(t, content);
         // With nothing left to replace, the commit must refuse rather than bring back a file that
         // was removed locally.
         fs::remove(s.at("notes"));
         t.commit();
       },
       LocalErrorKind::world_moved, false},
      {"the new name taken during the download", false, nothing,
       [&](DownloadTarget& t, const Scratch& s) {
         write_all(t, content);
         s.write("fresh", "made locally meanwhile");
         t.commit();
       },
       LocalErrorKind::path_taken, false},
      {"the old file edited since the plan", true,
       [](const Scratch& s) { std::ofstream(s.at("notes"), std::ios::app) << "!"; }, all_then_commit,
       LocalErrorKind::world_moved, true},
      {"the new name taken since the plan", false, [](const Scratch& s) { s.write("fresh", "local"); }, all_then_commit,
       LocalErrorKind::path_taken, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SyncedScratch synced;
    const Scratch& s = synced.scratch;
    s.write("notes", "old notes");
    // Both operations are built for every case, before before_begin runs, so the stamp in `over`
    // is that of the untouched "old notes".
    const DownloadContent over = replacement(s, "notes", content);
    const DownloadNewFile fresh = new_file("fresh", content);
    c.before_begin(s);
    LocalSide side(*synced.folder);
    // Starts as true and is cleared once download() has returned, so an exception from download()
    // leaves it set.
    bool failed_at_begin = true;
    const auto failed = testing::refusal_of([&] {
      // The target lives inside the lambda, so it is destroyed before the temporaries are counted,
      // whether the run ended normally or by an exception.
      DownloadTarget target = c.replace ? side.download(over) : side.download(fresh);
      failed_at_begin = false;
      c.run(target, s);
    });
    EXPECT_EQ(failed, c.refused);
    EXPECT_EQ(failed_at_begin, c.refused_at_begin);
    EXPECT_EQ(s.temporaries(), 0u);
    EXPECT_NE(s.exists("notes") ? s.read("notes") : "", content) << "the drive's content never lands on a failure";
    // A search rather than an equality, as some cases append to the file: "old notes and a local
    // edit" still has to contain the old text.
    if (c.replace && s.exists("notes")) {
      EXPECT_NE(s.read("notes").find("old notes"), std::string::npos);
    }
    if (!c.replace && s.exists("fresh")) {
      EXPECT_NE(s.read("fresh"), content);
    }
  }
}

TEST(Download, AFullDiskIsACleanDiskFullError) {
  // The tmpfs holds 256 KiB: a quarter of the 1 MiB asked for first, but ample for the 64 KiB
  // asked for second.
  testing::SyncedScratch synced(256 * 1024);
  if (!synced.folder) GTEST_SKIP() << "mounting a tmpfs is not allowed here (needs root)";
  const Scratch& s = synced.scratch;
  s.write("notes", "old notes");
  LocalSide side(*synced.folder);

  // More than the disk holds: refused before a byte is fetched, since room is reserved up front.
  const std::string big(1024 * 1024, 'x');
  std::string what;
  const auto refused = testing::refusal_of(
      [&] {
        DownloadTarget target = side.download(replacement(s, "notes", big));
        write_all(target, big);
        target.commit();
      },
      &what);
  EXPECT_EQ(refused, LocalErrorKind::disk_full) << what;
  EXPECT_NE(what.find("disk full"), std::string::npos) << what;
  EXPECT_EQ(s.read("notes"), "old notes");
  EXPECT_EQ(s.temporaries(), 0u);

  // Room reserved at the start stays its own while something else fills the disk.
  const std::string fits(64 * 1024, 'y');
  // From here the target stays open while the filler takes the rest of the tmpfs, so its 64 KiB
  // must be set aside already.
  DownloadTarget target = side.download(replacement(s, "notes", fits));
  {
    const int filler = ::open(s.at("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'z');
    // A last short write still counts as progress; the loop ends when a write fails, and errno is
    // checked before close can change it.
    while (::write(filler, block.data(), block.size()) > 0) {}
    EXPECT_EQ(errno, ENOSPC);
    ::close(filler);
  }
  // With the disk full, these 64 KiB can only land in the room reserved at the start.
  write_all(target, fits);
  target.commit();
  EXPECT_EQ(s.read("notes"), fits);
  EXPECT_EQ(s.temporaries(), 0u);
}

TEST(Sweep, RemovesLeftoverTemporariesEverywhereAndNothingElse) {
  testing::SyncedScratch synced;
  const Scratch& s = synced.scratch;
  s.make_folder("a/b");
  for (const char* name : {".redar-sync-1", "a/.redar-sync-2", "a/b/.redar-sync-3"}) s.write(name, "left by a crash");
  // Near misses that must survive: ".redar-syncing" and "a/.redar-sync" lack the final dash, and
  // "redar-sync-4" lacks the leading dot.
  for (const char* name : {"keep", ".redar-syncing", "a/.redar-sync", "a/b/redar-sync-4"}) s.write(name, "mine");
  // The name has the prefix of a temporary, but it is a folder, and the sweep must leave it alone.
  s.make_folder(".redar-sync-folder");
  LocalSide side(*synced.folder);
  EXPECT_EQ(side.sweep_temporaries(), 3u);
  for (const char* name : {".redar-sync-1", "a/.redar-sync-2", "a/b/.redar-sync-3"})
    EXPECT_FALSE(s.exists(name)) << name;
  // The list also holds ".redar-sync" at the top, the marker that set-up wrote; sweeping it away
  // would make the next open fail with marker_missing.
  for (const char* name :
       {"keep", ".redar-syncing", "a/.redar-sync", "a/b/redar-sync-4", ".redar-sync", ".redar-sync-folder"}) {
    EXPECT_TRUE(s.exists(name)) << name;
  }
  // A second sweep finds nothing, so the count of 3 stood for files really removed.
  EXPECT_EQ(side.sweep_temporaries(), 0u);
}

}  // namespace
}  // namespace redar::sync::local
