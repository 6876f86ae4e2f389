// A child process commits operations to a journal as fast as it can and is killed with SIGKILL at
// a random instant; the journal, reopened, must hold the state after the last operation the child
// reported done or the one after it, each write whole. A failure names its seed; REDAR_SEED=<n>
// replays that one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "journal_fixture.hpp"

namespace redar::sync::testing {
namespace {

constexpr int kFiles = 50;
constexpr int kRemoteItems = 30;

// The base after operation k: the folder `d` renamed to "d<k>" at version k, its files with it.
BaseTree base_after(int k) {
  BaseTree base;
  const std::string folder = "d" + std::to_string(k);
  base.link(entry("d", folder, Kind::folder, 1, static_cast<std::uint64_t>(k)));
  for (int i = 0; i < kFiles; ++i)
    base.link(entry("f" + std::to_string(i), folder + "/file " + std::to_string(i), Kind::file, 100 + i));
  return base;
}

// Feed page k: every item at version k, with cursor "k".
std::vector<FeedChange> page(int k) {
  std::vector<FeedChange> changes;
  for (int i = 0; i < kRemoteItems; ++i)
    changes.push_back(FeedItem{RemoteItem{.uid = Uid("r" + std::to_string(i)),
                                          .parent = std::nullopt,
                                          .name = "r" + std::to_string(i),
                                          .kind = Kind::file,
                                          .version = static_cast<std::uint64_t>(k),
                                          .hash = "h",
                                          .size = 1}});
  return changes;
}

// In the child: operation k, then feed page k, then "k" on the pipe; forever.
[[noreturn]] void commit_forever(const std::filesystem::path& file, int report) {
  auto journal = Journal::open(file, kIdentity);
  BaseTree base = base_after(0);
  for (int k = 1;; ++k) {
    const Operation op =
        MoveRemote{Uid("d"), 1, std::nullopt, RemoteParent{}, Name::of("d" + std::to_string(k)), false};
    const Outcome outcome{std::nullopt, static_cast<std::uint64_t>(k), std::nullopt, std::nullopt};
    const auto change = capture_change(base, op, outcome, {});
    record_outcome(base, op, outcome, {});
    journal.commit_operation(change, base);
    journal.apply_feed_page(page(k), std::to_string(k));
    journal.set_status(PassStatus{k % 2 ? PassState::syncing : PassState::idle, "", k});
    if (::write(report, &k, sizeof k) != sizeof k) ::_exit(3);
  }
}

// The journal holds the state of round `done` or of the round after it, each write whole.
void check_whole(const std::filesystem::path& file, int done) {
  const auto journal = Journal::open(file, kIdentity);
  const auto base = journal.load_base();
  const auto* folder = base.find(Uid("d"));
  ASSERT_NE(folder, nullptr);
  const int b = static_cast<int>(folder->remote_version);
  EXPECT_TRUE(b == done || b == done + 1) << "base at " << b << ", reported " << done;
  EXPECT_EQ(lines_of(base), lines_of(base_after(b)));

  const auto cursor = journal.cursor();
  ASSERT_TRUE(cursor.has_value());
  const int c = std::stoi(*cursor);
  // The page goes after the operation in the same round.
  EXPECT_TRUE(c == b || c == b - 1) << "cursor " << c << ", base " << b;
  const auto remote = journal.load_remote();
  for (const auto& [uid, item] : remote.items()) EXPECT_EQ(item.version, static_cast<std::uint64_t>(c)) << uid.str();
  EXPECT_EQ(remote.items().size(), static_cast<std::size_t>(kRemoteItems));
}

TEST(JournalCrash, AKilledWriterLeavesWholeStates) {
  const char* replay = std::getenv("REDAR_SEED");
  const std::uint64_t first = replay ? std::strtoull(replay, nullptr, 10) : 1;
  const std::uint64_t count = replay ? 1 : 12;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    SCOPED_TRACE("REDAR_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    TempDir dir;
    const auto file = dir.path() / "j";
    {
      auto journal = Journal::open(file, kIdentity);
      journal.store_base(base_after(0));
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      try {
        commit_forever(file, fds[1]);
      } catch (...) {
        ::_exit(2);
      }
    }
    ::close(fds[1]);
    // Wait for a random number of reported operations, then kill at a random instant after.
    const int wait_for = static_cast<int>(rng() % 30) + 1;
    int done = 0;
    while (done < wait_for) {
      int k = 0;
      ASSERT_EQ(::read(fds[0], &k, sizeof k), static_cast<ssize_t>(sizeof k)) << "the writer died";
      done = k;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
    // Reports sent before the kill that were not read yet.
    for (int k = 0; ::read(fds[0], &k, sizeof k) == static_cast<ssize_t>(sizeof k);) done = k;
    ::close(fds[0]);

    try {
      check_whole(file, done);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the journal after the kill: " << e.what();
    }
  }
}

}  // namespace
}  // namespace redar::sync::testing
