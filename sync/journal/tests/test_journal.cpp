// The journal's round trips through a reopened database: the base, the remote tree with its
// cursor, pending uploads and the pass state; who it belongs to; its file's mode and name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "journal_fixture.hpp"
#include "redar/sync/state_dir.hpp"

namespace redar::sync::testing {
namespace {

namespace fs = std::filesystem;

// Covers nested folders, a space in a name, versions other than the default, and values at the
// edge of their types.
BaseTree sample_base() {
  BaseTree base;
  base.link(entry("f1", "Docs", Kind::folder, 1));
  base.link(entry("a1", "Docs/a.txt", Kind::file, 2, 4));
  base.link(entry("f2", "Docs/Old", Kind::folder, 3));
  base.link(entry("b1", "Docs/Old/b c.bin", Kind::file, 4, 9));
  // Names are bytes: one that is not UTF-8 survives too.
  base.link(entry("c1", "caf\xe9.txt", Kind::file, 5));
  // Values past int64's range are stored bit for bit.
  auto big = entry("d1", "big", Kind::file, 0xfffffffffffffff0ULL, 0xfffffffffffffffeULL);
  // A time before the epoch is negative and must keep its sign. It is set after entry(), which
  // would otherwise derive it from the inode.
  big.local.mtime_ns = -5;
  base.link(big);
  return base;
}

// Each Journal::open here is a temporary that closes at the end of its statement. That is what
// lets the next one open the file, since a second open beside a live journal throws JournalBusy,
// and it makes each load read what was really written to disk.
TEST(Journal, TheBaseComesBackAsStored) {
  TempDir dir;
  const auto file = dir.path() / "j";
  const auto base = sample_base();
  Journal::open(file, kIdentity).store_base(base);
  EXPECT_EQ(lines_of(Journal::open(file, kIdentity).load_base()), lines_of(base));

  // Storing a smaller base replaces the old one whole.
  BaseTree small;
  // None of the sample's paths or uids recur here, so any row left over from the first store would
  // show up as an extra line.
  small.link(entry("z1", "z", Kind::file, 40));
  Journal::open(file, kIdentity).store_base(small);
  EXPECT_EQ(lines_of(Journal::open(file, kIdentity).load_base()), lines_of(small));
}

TEST(Journal, ALargeBaseLoadsWhole) {
  TempDir dir;
  BaseTree base;
  // Runs on across all folders, so no two entries share a local identity.
  std::uint64_t inode = 1;
  for (int f = 0; f < 100; ++f) {
    const std::string folder = "folder " + std::to_string(f);
    base.link(entry("d" + std::to_string(f), folder, Kind::folder, inode++));
    for (int i = 0; i < 999; ++i)
      base.link(entry("u" + std::to_string(f) + "-" + std::to_string(i), folder + "/file " + std::to_string(i),
                      Kind::file, inode++));
  }
  // 100 folders with 999 files each: 100 + 99,900. Checked before storing, so that a mistake in
  // building the base is not taken for a loss in the journal.
  ASSERT_EQ(base.entries().size(), 100000u);
  Journal::open(dir.path() / "j", kIdentity).store_base(base);
  const auto loaded = Journal::open(dir.path() / "j", kIdentity).load_base();
  EXPECT_EQ(loaded.file_count(), base.file_count());
  EXPECT_EQ(lines_of(loaded), lines_of(base));
}

// Applies the same pages to the journal and to a RemoteTree in memory, and compares the two after
// each page, reopening the journal between writing and reading.
TEST(Journal, FeedPagesKeepTheTreeAndTheCursor) {
  TempDir dir;
  const auto file = dir.path() / "j";
  // A new journal has no cursor at all, which is not the same as an empty one.
  EXPECT_EQ(Journal::open(file, kIdentity).cursor(), std::nullopt);

  // Makes a file whose hash and size follow its version: version 2 gives "h2" and 6. A stored item
  // that kept an old field beside a new version would therefore differ.
  const auto item = [](const std::string& uid, std::optional<std::string> parent, const std::string& name,
                       std::uint64_t version) {
    RemoteItem i{.uid = Uid(uid),
                 .parent = std::nullopt,
                 .name = name,
                 .kind = Kind::file,
                 .version = version,
                 .hash = "h" + std::to_string(version),
                 .size = version * 3};
    if (parent) i.parent = Uid(*parent), i.kind = Kind::file;
    return i;
  };
  RemoteItem folder = item("F", std::nullopt, "Folder", 1);
  // item() has filled this in as a file with hash "h1" and size 3; a folder has neither.
  folder.kind = Kind::folder, folder.hash.clear(), folder.size = 0;

  struct Page {
    std::vector<FeedChange> changes;
    std::string cursor;
    bool from_scratch = false;
  };
  // The first page sets up a folder F with files a and b. The pages after it build on what the
  // earlier ones left, so their order matters.
  const std::vector<Page> pages{
      {{FeedItem{folder}, FeedItem{item("a", "F", "a.txt", 1)}, FeedItem{item("b", "F", "b.txt", 1)}}, "c1"},
      // A new version, a removal for good, an item put in the trash, a name no file system holds.
      {{FeedItem{item("a", "F", "a2.txt", 2)}, Uid("b"), FeedItem{item("t", std::nullopt, "t", 1)},
        FeedItem{item("t", std::nullopt, "t", 2), true}, FeedItem{item("odd", "F", "x/y", 1)}},
       "c2"},
      // The feed read again from no cursor: what was stored before is dropped.
      {{FeedItem{folder}, FeedItem{item("n", "F", "new", 5)}}, "c3", true},
  };
  // Declared outside the loop because it gathers the pages as the journal does; only a page read
  // from scratch starts it afresh.
  RemoteTree expected;
  for (const auto& page : pages) {
    SCOPED_TRACE("after cursor " + page.cursor);
    Journal::open(file, kIdentity).apply_feed_page(page.changes, page.cursor, page.from_scratch);
    if (page.from_scratch) expected = RemoteTree();
    for (const auto& change : page.changes) {
      // A change is either a bare Uid, meaning the item is gone for good, or a FeedItem with the
      // item and whether it is in the trash.
      if (const auto* removed = std::get_if<Uid>(&change))
        expected.remove(*removed);
      else
        expected.apply(std::get<FeedItem>(change).item, std::get<FeedItem>(change).in_trash);
    }
    const auto journal = Journal::open(file, kIdentity);
    EXPECT_EQ(journal.cursor(), page.cursor);
    EXPECT_EQ(lines_of(journal.load_remote()), lines_of(expected));
  }
  // Only F and n from the last page remain; a and "odd" from the earlier pages are gone. This also
  // keeps the comparison above from passing on two trees that are wrong in the same way.
  EXPECT_EQ(expected.items().size(), 2u);
}

TEST(Journal, PendingUploadsOnePerPath) {
  TempDir dir;
  const auto file = dir.path() / "j";
  // An upload of a new file has no uid yet, while the edit below names the file it replaces, "a1".
  // Both forms must survive storing.
  const PendingUpload fresh{Path::of("Docs/new.bin"),
                            LocalStamp{FileId{7, 11}, 5000, 123456789},
                            "abc",
                            5000,
                            std::nullopt,
                            "http://127.0.0.1:47800/api/redar/uploads/u1"};
  const PendingUpload edit{Path::of("a.txt"),
                           LocalStamp{FileId{7, 12}, 9, -1},
                           "def",
                           9,
                           Uid("a1"),
                           "http://127.0.0.1:47800/api/redar/uploads/u2"};
  {
    // The block closes this journal before the check below opens the file again. "Docs/new.bin"
    // comes before "a.txt" in byte order, as 'D' is 0x44 and 'a' is 0x61.
    auto journal = Journal::open(file, kIdentity);
    journal.put_upload(fresh);
    journal.put_upload(edit);
  }
  // In the byte order of their paths.
  EXPECT_EQ(Journal::open(file, kIdentity).uploads(), (std::vector<PendingUpload>{fresh, edit}));

  // A new upload of the same path replaces the old one; a finished one is dropped.
  auto again = edit;
  // The path stays the same while the URL, size and length change, so a second row for "a.txt" or
  // a row only partly updated would fail the comparison.
  again.url += "-again", again.stamp.size = 10, again.length = 10;
  Journal::open(file, kIdentity).put_upload(again);
  Journal::open(file, kIdentity).drop_upload(fresh.path);
  EXPECT_EQ(Journal::open(file, kIdentity).uploads(), (std::vector<PendingUpload>{again}));

  // Committing the finished upload's operation drops its row in the same transaction.
  auto journal = Journal::open(file, kIdentity);
  // Nothing has been stored as a base in this file so far, so the entry read back at the end can
  // only have come from commit_operation.
  BaseTree base;
  base.link(entry("a1", "a.txt", Kind::file, 12));
  // The change names "a.txt" as the place touched, and the last argument names the upload to drop.
  journal.commit_operation(BaseChange{{Path::of("a.txt")}, {}}, base, again.path);
  EXPECT_TRUE(journal.uploads().empty());
  EXPECT_EQ(lines_of(journal.load_base()), lines_of(base));
}

TEST(Journal, PassStateSkippedNamesAndConflictCopies) {
  TempDir dir;
  const auto file = dir.path() / "j";
  // A journal that has never had a status set reports a default one.
  EXPECT_EQ(Journal::open(file, kIdentity).status(), PassStatus{});

  // Covers a status without a time and one with a message. Only the error case has a message, and
  // its line shows it after "error: ".
  const std::vector<std::pair<PassStatus, std::string>> cases{
      {{PassState::syncing, "", std::nullopt}, "syncing"},
      {{PassState::idle, "", 1767400000123}, "idle"},
      {{PassState::offline, "", 1767400000999}, "offline"},
      {{PassState::held, "", 1767400001000}, "held"},
      {{PassState::error, "the folder /x is missing", 1767400002000}, "error: the folder /x is missing"},
  };
  for (const auto& [status, line] : cases) {
    SCOPED_TRACE(line);
    Journal::open(file, kIdentity).set_status(status);
    EXPECT_EQ(Journal::open(file, kIdentity).status(), status);
    // read_status takes just the file and no identity, and must agree with what an opened journal
    // reports.
    EXPECT_EQ(Journal::read_status(file), status);
    EXPECT_EQ(status_line(status), line);
  }

  const std::vector<Skipped> skipped{{Skipped::Side::remote, "a/b:c", SkipReason::unfit_for_file_system},
                                     {Skipped::Side::local, "link", SkipReason::symlink}};
  Journal::open(file, kIdentity).set_skipped(skipped);
  EXPECT_EQ(Journal::open(file, kIdentity).skipped(), skipped);
  // Storing a shorter list must remove the first entry: set_skipped replaces the list, where
  // add_conflict_copy below adds to it.
  Journal::open(file, kIdentity).set_skipped({skipped[1]});
  EXPECT_EQ(Journal::open(file, kIdentity).skipped(), std::vector<Skipped>{skipped[1]});

  const ConflictCopy first{Path::of("r (copia in conflitto 2027-01-03 051200).txt"), Path::of("r.txt"), 10};
  const ConflictCopy second{Path::of("d/x (copia in conflitto 2027-01-03 051300)"), Path::of("d/x"), 20};
  Journal::open(file, kIdentity).add_conflict_copy(first);
  Journal::open(file, kIdentity).add_conflict_copy(second);
  // "d/x" would come before "r.txt" by path, so this order is not that of the paths: the copy
  // added first, with the lower time, comes first.
  EXPECT_EQ(Journal::open(file, kIdentity).conflict_copies(), (std::vector<ConflictCopy>{first, second}));
}

TEST(Journal, BelongsToOneServiceAndAccount) {
  TempDir dir;
  const auto file = dir.path() / "j";
  Journal::open(file, kIdentity).store_base(sample_base());
  // A different service alone, a different account alone, then both: one difference is enough to
  // be refused.
  const std::vector<SyncIdentity> others{
      {"http://127.0.0.1:47801", kIdentity.email},
      {kIdentity.service, "bob@example.org"},
      {"https://drive.example.org", "bob@example.org"},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.email + " at " + other.service);
    EXPECT_THROW(Journal::open(file, other), JournalMismatch);
  }
  // The refused opens changed nothing.
  const auto journal = Journal::open(file, kIdentity);
  // Opening with the right identity still works and finds the base intact, so a refused open
  // neither takes the journal over nor empties it.
  EXPECT_EQ(journal.identity(), kIdentity);
  EXPECT_EQ(lines_of(journal.load_base()), lines_of(sample_base()));
}

TEST(Journal, OneEngineAtATime) {
  TempDir dir;
  const auto file = dir.path() / "j";
  {
    // The journal holds the file for as long as this object lives, so the block's end is what
    // frees it for the open after it.
    auto journal = Journal::open(file, kIdentity);
    journal.set_status(PassStatus{PassState::syncing, "", std::nullopt});
    // Even the same identity is refused while the first journal is open; this is about use at the
    // same time, not about ownership.
    EXPECT_THROW(Journal::open(file, kIdentity), JournalBusy);
    // `status` still reads it meanwhile.
    EXPECT_EQ(Journal::read_status(file), (PassStatus{PassState::syncing, "", std::nullopt}));
  }
  // Closed, it opens again.
  EXPECT_EQ(Journal::open(file, kIdentity).status().state, PassState::syncing);
}

TEST(Journal, NoStateReadWhereNoneWasKept) {
  TempDir dir;
  EXPECT_EQ(Journal::read_status(dir.path() / "none"), std::nullopt);
  // Asking for the status must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
  // Not a journal at all: an error, not a state.
  std::ofstream(dir.path() / "junk") << "this is not a database, not even close to one................";
  // The temporary stream above has closed by now, so the text is in the file. A missing file gives
  // nullopt, but one that is there and is not a database throws.
  EXPECT_THROW(Journal::read_status(dir.path() / "junk"), JournalError);
}

TEST(Journal, OnlyItsUserCanReadIt) {
  TempDir dir;
  const auto file = dir.path() / "j";
  const auto old_mask = ::umask(0);  // the journal's mode must not depend on the caller's umask
  {
    // Kept open during the checks, because SQLite normally removes the -wal and -shm files when
    // the last connection closes.
    auto journal = Journal::open(file, kIdentity);
    journal.store_base(sample_base());
    for (const auto& f : {file, fs::path(file.string() + "-wal"), fs::path(file.string() + "-shm")}) {
      SCOPED_TRACE(f.string());
      struct stat st {};
      ASSERT_EQ(::stat(f.c_str(), &st), 0);
      // The mask drops the file type bits from st_mode and leaves the permissions.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  ::umask(old_mask);
}

TEST(JournalFile, OneFilePerRealFolder) {
  TempDir dir;
  ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  // Both folders are called Sync, so only the hash of the whole path can tell their journals
  // apart.
  fs::create_directories(dir.path() / "a" / "Sync");
  fs::create_directories(dir.path() / "b" / "Sync");
  fs::create_directory_symlink(dir.path() / "a" / "Sync", dir.path() / "link");

  const auto a = journal_file(dir.path() / "a" / "Sync");
  EXPECT_EQ(a.parent_path(), dir.path() / "state" / "nuvora-redar" / "sync");
  // rfind with position 0 looks only at the start, so this checks that the name begins with
  // "Sync-".
  EXPECT_EQ(a.filename().string().rfind("Sync-", 0), 0u) << a;
  // The same folder however it is named.
  EXPECT_EQ(journal_file(dir.path() / "a" / "Sync" / ""), a);
  EXPECT_EQ(journal_file(dir.path() / "b" / ".." / "a" / "Sync"), a);
  // The link's own name is "link", yet the result still starts with "Sync-", because the link is
  // resolved before the name is taken.
  EXPECT_EQ(journal_file(dir.path() / "link"), a);
  // Two folders of one name are two journals.
  EXPECT_NE(journal_file(dir.path() / "b" / "Sync"), a);

  // Without XDG_STATE_HOME (or with a relative one), under ~/.local/state.
  ::setenv("XDG_STATE_HOME", "relative/dir", 1);
  // A relative value counts as not set, so the result is the same as after unsetenv below.
  EXPECT_EQ(state_home(), fs::path(std::getenv("HOME")) / ".local/state/nuvora-redar");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(state_home(), fs::path(std::getenv("HOME")) / ".local/state/nuvora-redar");
}

TEST(JournalFile, PrivateFoldersAreMadeOnTheWay) {
  TempDir dir;
  // With no umask, a directory made with wider permissions would show them, so the 0700 found
  // below comes from make_private_dir itself.
  const auto old_mask = ::umask(0);
  const auto deep = dir.path() / "state" / "nuvora-redar" / "sync";
  make_private_dir(deep);
  ::umask(old_mask);
  // Checks each level that had to be made, not just the last one.
  for (const auto& d : {dir.path() / "state", dir.path() / "state" / "nuvora-redar", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  // A folder already there keeps its place and becomes private too.
  fs::permissions(deep, fs::perms::all);
  // mkdir fails with EEXIST for every part this time, so the change from 0777 back to 0700 comes
  // from the final chmod.
  make_private_dir(deep);
  EXPECT_EQ(fs::status(deep).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace redar::sync::testing
