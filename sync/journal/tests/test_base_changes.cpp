// The per-operation write: random bases and random operations of every kind (with outcomes that
// reuse uids and local identities the base already holds), each recorded into the base in memory
// and committed to the journal with only the rows it changed; the journal, reopened, must hold
// exactly the base in memory after every operation. A failure names its seed; REDAR_SEED=<n>
// replays that one, REDAR_SEEDS=<n> runs that many.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "journal_fixture.hpp"

namespace redar::sync::testing {
namespace {

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

class Scenario {
 public:
  explicit Scenario(std::uint64_t seed) : rng_(seed) {}

  void build_base() {
    for (int i = 0; i < 25; ++i) {
      const bool folder = chance(3);
      const auto at = fresh_path();
      base_.link(entry(fresh_uid(), at.str(), folder ? Kind::folder : Kind::file, next_inode_++));
    }
  }

  // The operation's fields drawn from what the base holds, from new values, and from clashes.
  Operation random_operation() {
    switch (below(13)) {
      case 0:
        return CreateRemoteFolder{expectation(), parent(), fresh_name(), maybe_uid()};
      case 1:
        return UploadNewFile{expectation(), "h", parent(), fresh_name(), maybe_uid()};
      case 2:
        return UploadContent{expectation(), "h", any_uid(), 1, std::nullopt};
      case 3:
        return MoveRemote{any_uid(), 1, std::nullopt, parent(), fresh_name(), chance(4)};
      case 4: {
        const Uid uid = any_uid();
        return TrashRemote{uid, 1, std::nullopt, any_path(), uids()};
      }
      case 5:
        return CreateLocalFolder{fresh_path(), parent(), maybe_new_uid(), 3};
      case 6:
        return DownloadNewFile{fresh_path(), parent(), maybe_new_uid(), 3, std::nullopt, "h", 5};
      case 7:
        return DownloadContent{expectation(), any_uid(), 4, std::nullopt, "h2", 5};
      case 8:
        return MoveLocal{expectation(), fresh_path(), any_uid(), parent(), 6, chance(3)};
      case 9:
        return TrashLocal{expectation(), uids()};
      case 10:
        return MakeConflictCopy{expectation(), fresh_path(), maybe_uid()};
      case 11: {
        const Uid uid = maybe_new_uid();
        return RecordSynced{uid,          parent(),
                            fresh_name(), chance(2) ? Kind::file : Kind::folder,
                            "h3",         chance(2) ? std::optional<std::uint64_t>(8) : std::nullopt,
                            stamp()};
      }
      default:
        return ForgetSynced{any_uid(), any_path()};
    }
  }

  Outcome random_outcome() {
    Outcome o;
    if (chance(2)) o.uid = chance(5) ? any_uid() : Uid(fresh_uid());
    if (chance(2)) o.version = below(20) + 1;
    if (chance(2)) o.local = stamp();
    if (chance(2)) o.hash = "out" + std::to_string(below(9));
    return o;
  }

  void run() {
    build_base();
    TempDir dir;
    std::optional<Journal> journal = Journal::open(dir.path() / "j", kIdentity);
    journal->store_base(base_);
    for (int step = 0; step < 60; ++step) {
      const Operation op = random_operation();
      const Outcome outcome = random_outcome();
      created_.assign(1, chance(2) ? std::optional<Uid>(any_folder_uid()) : std::nullopt);
      if (std::holds_alternative<CreateRemoteFolder>(op) && outcome.uid) created_[0] = outcome.uid;
      SCOPED_TRACE("step " + std::to_string(step) + ": " + describe(op));
      BaseTree after = base_;
      const auto change = capture_change(base_, op, outcome, created_);
      try {
        record_outcome(after, op, outcome, created_);
      } catch (const std::logic_error&) {
        continue;  // an operation the base refuses: nothing to store
      }
      const auto rows = journal->commit_operation(change, after);
      base_ = std::move(after);
      ASSERT_EQ(lines_of(journal->load_base()), lines_of(base_));
      // Only the entries of the places it touched are written (deleted, then written again), and at
      // most one new entry.
      EXPECT_LE(rows, 2 * change.before.size() + 1);
    }
    // And read again from the file by a new connection.
    journal.reset();
    EXPECT_EQ(lines_of(Journal::open(dir.path() / "j", kIdentity).load_base()), lines_of(base_));
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(std::size_t one_in) { return below(one_in) == 0; }
  std::string fresh_uid() { return "u" + std::to_string(next_uid_++); }
  Name fresh_name() { return Name::of("n" + std::to_string(next_name_++)); }

  std::vector<const BaseEntry*> entries(bool folders_only = false) const {
    std::vector<const BaseEntry*> out;
    for (const auto& [path, e] : base_.entries())
      if (!folders_only || e.kind == Kind::folder) out.push_back(&e);
    return out;
  }
  const BaseEntry* pick(bool folders_only = false) {
    const auto list = entries(folders_only);
    return list.empty() ? nullptr : list[below(list.size())];
  }
  Uid any_uid() {
    const auto* e = pick();
    return e ? e->uid : Uid(fresh_uid());
  }
  Uid any_folder_uid() {
    const auto* e = pick(true);
    return e ? e->uid : Uid(fresh_uid());
  }
  Uid maybe_new_uid() { return chance(2) ? any_uid() : Uid(fresh_uid()); }
  std::optional<Uid> maybe_uid() { return chance(2) ? std::optional<Uid>(any_uid()) : std::nullopt; }
  std::vector<Uid> uids() {
    std::vector<Uid> out;
    for (std::size_t i = below(3); i > 0; --i) out.push_back(any_uid());
    return out;
  }
  Path any_path() {
    const auto* e = pick();
    return e ? e->path : fresh_path();
  }
  // A new name in the root or in a folder of the base.
  Path fresh_path() {
    const auto* folder = chance(3) ? nullptr : pick(true);
    return (folder ? folder->path : Path()).child(fresh_name());
  }
  RemoteParent parent() {
    switch (below(4)) {
      case 0:
        return RemoteParent{};
      case 1:
        return RemoteParent{std::nullopt, 0};
      default:
        return RemoteParent{any_folder_uid(), std::nullopt};
    }
  }
  // A stamp of an entry the base holds (a rename, or an inode reused), or a new one.
  LocalStamp stamp() {
    const auto* e = pick();
    if (e && chance(2)) return e->local;
    return LocalStamp{FileId{7, next_inode_++}, below(100), static_cast<std::int64_t>(below(1000))};
  }
  LocalExpectation expectation() { return LocalExpectation{chance(4) ? fresh_path() : any_path(), stamp()}; }

  std::mt19937_64 rng_;
  BaseTree base_;
  std::vector<std::optional<Uid>> created_;
  std::uint64_t next_uid_ = 1, next_name_ = 1, next_inode_ = 1;
};

TEST(JournalBaseChanges, EveryOperationStoresExactlyWhatItChanged) {
  const bool one = std::getenv("REDAR_SEED") != nullptr;
  const std::uint64_t first = env_number("REDAR_SEED", 1);
  const std::uint64_t count = env_number("REDAR_SEEDS", one ? 1 : 150);
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    SCOPED_TRACE("REDAR_SEED=" + std::to_string(seed));
    try {
      Scenario(seed).run();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    if (HasFatalFailure()) return;
  }
}

TEST(JournalBaseChanges, ARenameInALargeBaseWritesItsOwnRows) {
  TempDir dir;
  BaseTree base;
  base.link(entry("d", "d", Kind::folder, 1));
  for (int i = 0; i < 2000; ++i)
    base.link(entry("u" + std::to_string(i), "d/f" + std::to_string(i), Kind::file, 10 + i));
  auto journal = Journal::open(dir.path() / "j", kIdentity);
  journal.store_base(base);

  const Operation op =
      MoveRemote{Uid("u7"), 1, std::nullopt, RemoteParent{Uid("d"), std::nullopt}, Name::of("g"), false};
  const Outcome outcome{std::nullopt, 2, std::nullopt, std::nullopt};
  const auto change = capture_change(base, op, outcome, {});
  record_outcome(base, op, outcome, {});
  // The old row deleted, the moved entry written.
  EXPECT_EQ(journal.commit_operation(change, base), 2u);
  EXPECT_EQ(lines_of(journal.load_base()), lines_of(base));
}

}  // namespace
}  // namespace redar::sync::testing
