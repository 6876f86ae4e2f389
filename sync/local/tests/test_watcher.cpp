// The watcher on a real folder: what it reports for each kind of change in nested folders, what it
// ignores, overflow, cancelling, and that it sleeps while nothing happens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "redar/sync/local/watcher.hpp"
#include "scratch.hpp"

namespace redar::sync::local {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives a Watcher with real file system calls: a test prepares its tree, constructs the watcher,
// makes changes and then checks the batch that wait returns. A batch can list changed paths, ask
// for a rescan, report a cancel, or be empty when the timeout passes with nothing to tell. Set-up
// done before the watcher exists stays out of the batches, so the order of these steps matters.
// Limits that belong to the kernel are reached by flooding the event queue or by running a child
// process under a lower watch limit.
constexpr WatchTiming kQuick{50ms, 1000ms};
// Long enough for any loaded machine to deliver an event; a batch ends far sooner.
constexpr auto kPatience = 10s;

std::vector<std::string> strings(const std::vector<Path>& paths) {
  std::vector<std::string> text;
  for (const Path& path : paths) text.push_back(path.str());
  return text;
}

TEST(Watcher, ReportsEachChangeUnderTheHighestPathItTouches) {
  testing::SyncedScratch synced;
  const testing::Scratch& s = synced.scratch;
  s.make_folder("a/b");
  s.write("a/b/old", "x");
  Watcher watcher(*synced.folder, kQuick);
  // The root, a and a/b make three; files get no watch of their own in this count.
  EXPECT_EQ(watcher.watched_folders(), 3u);

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> changed;
  };
  // The steps share one tree and build on each other: a/b/new is created, moved to a/moved and
  // then removed, and a/b must become top before top can leave the tree. Reordering or dropping a
  // step breaks the later ones.
  const Step steps[] = {
      {"create in a nested folder", [&] { s.write("a/b/new", "1"); }, {"a/b/new"}},
      {"modify", [&] { std::ofstream(s.at("a/b/new"), std::ios::app) << "2"; }, {"a/b/new"}},
      {"touch", [&] { ::utimensat(AT_FDCWD, s.at("a/b/new").c_str(), nullptr, 0); }, {"a/b/new"}},
      {"rename across folders", [&] { fs::rename(s.at("a/b/new"), s.at("a/moved")); }, {"a/b/new", "a/moved"}},
      {"remove", [&] { fs::remove(s.at("a/moved")); }, {"a/moved"}},
      {"a new folder with a file", [&] { s.make_folder("a/c"), s.write("a/c/f", "1"); }, {"a/c"}},
      {"a file in the new folder", [&] { s.write("a/c/g", "1"); }, {"a/c/g"}},
      {"a folder moved in the tree", [&] { fs::rename(s.at("a/b"), s.at("top")); }, {"a/b", "top"}},
      {"a file in the moved folder", [&] { s.write("top/h", "1"); }, {"top/h"}},
      {"a folder moved out of the tree", [&] { fs::rename(s.at("top"), s.at("../gone")); }, {"top"}},
      {"a folder removed with its files", [&] { fs::remove_all(s.at("a/c")); }, {"a/c"}},
      {"changes in two places", [&] { s.write("x", "1"), s.write("a/y", "1"); }, {"a/y", "x"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // One wait takes up the events of one step. Anything left over would turn up in the next
    // step's batch and fail its exact comparison.
    const WatchBatch batch = watcher.wait(kPatience);
    EXPECT_FALSE(batch.rescan);
    EXPECT_FALSE(batch.cancelled);
    // The order is compared too: the last step writes x first, yet a/y is expected before it.
    EXPECT_EQ(strings(batch.changed), step.changed);
  }
  // What left the tree is no longer watched: a, and the root.
  EXPECT_EQ(watcher.watched_folders(), 2u);
  fs::remove_all(s.at("../gone"));
}

TEST(Watcher, IgnoresItsOwnTemporariesButNotWhatTheyBecome) {
  testing::SyncedScratch synced;
  const testing::Scratch& s = synced.scratch;
  Watcher watcher(*synced.folder, kQuick);
  s.write(".redar-sync-0001", "partial");
  fs::remove(s.at(".redar-sync-0001"));
  // The timeout is well beyond the 50ms of kQuick, so an event that was not ignored would have
  // time to show up here.
  EXPECT_TRUE(watcher.wait(300ms).empty());

  s.write(".redar-sync-0002", "whole");
  // Only the target of the rename is expected; the temporary name it came from must not appear
  // beside it.
  fs::rename(s.at(".redar-sync-0002"), s.at("downloaded"));
  EXPECT_EQ(strings(watcher.wait(kPatience).changed), std::vector<std::string>{"downloaded"});
}

TEST(Watcher, AskForARescanWhenTheMarkerOrTheFolderItselfChanges) {
  struct Case {
    const char* name;
    std::function<void(const testing::Scratch&)> act;
  };
  const Case cases[] = {
      {"marker removed", [](const testing::Scratch& s) { fs::remove(s.at(".redar-sync")); }},
      {"marker rewritten", [](const testing::Scratch& s) { s.write(".redar-sync", "another\n"); }},
      {"folder renamed", [](const testing::Scratch& s) { fs::rename(s.dir(), s.dir().string() + "-moved"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and watcher for each case, since the act damages the marker or moves the
    // folder away.
    testing::SyncedScratch synced;
    Watcher watcher(*synced.folder, kQuick);
    c.act(synced.scratch);
    EXPECT_TRUE(watcher.wait(kPatience).rescan);
    std::error_code ignored;
    // Only the renaming case leaves this folder behind; the error code keeps a failed clean-up
    // from throwing.
    fs::remove_all(synced.scratch.dir().string() + "-moved", ignored);
  }
}

TEST(Watcher, AQueueOverflowAsksForARescan) {
  testing::SyncedScratch synced;
  Watcher watcher(*synced.folder, kQuick);
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  // Stays in force if the limit file cannot be opened, as the read then leaves the variable alone.
  std::size_t limit = 16384;
  limit_file >> limit;
  // Each new file is two events (created, closed after writing): enough of them pass the queue's limit.
  const std::size_t files = limit / 2 + 64;
  for (std::size_t i = 0; i < files; ++i) {
    const int fd = ::open(synced.scratch.at("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_TRUE(watcher.wait(kPatience).rescan);
}

// Runs `body` in a child in a user namespace of its own whose inotify watch limit is `limit`; the
// child's exit status is the body's. nullopt when user namespaces are not allowed here.
std::optional<int> in_namespace_with_watch_limit(int limit, const std::function<int()>& body) {
  // The new namespace and its limit stay with the child, so the tests that follow in this process
  // keep the normal limit. The child ends through _exit and never returns into the test runner.
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const auto put = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      // Flushing here makes a write that the kernel refuses show in the stream's state, where the
      // caller can see it.
      return static_cast<bool>(out.flush());
    };
    // Read before unshare, because in a new user namespace without a mapping the process no longer
    // sees its own ids.
    const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    // The order is fixed: an unprivileged process may write gid_map only after setgroups is
    // denied. Each id maps to itself, so the child still owns the scratch files under the same
    // numbers.
    if (::unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", uid + " " + uid + " 1") || !put("/proc/self/gid_map", gid + " " + gid + " 1") ||
        !put("/proc/sys/user/max_inotify_watches", std::to_string(limit))) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 100 is reserved for a failed set-up, so a body must not return it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return std::nullopt;
  return WEXITSTATUS(status);
}

TEST(Watcher, TheKernelsWatchLimitAsksForARescan) {
  testing::SyncedScratch synced;
  synced.scratch.make_folder("a/b");
  synced.scratch.make_folder("c/d");
  // Exit codes: 0 as expected, 1 the limit not noticed, 2 no rescan asked for, 3 a watcher failure.
  const auto status = in_namespace_with_watch_limit(3, [&] {
    // An exception must not leave the body: in the forked child it would unwind into a copy of the
    // test runner instead of becoming an exit code.
    try {
      Watcher watcher(*synced.folder, kQuick);
      // The tree has five folders, the root, a, a/b, c and c/d, so a limit of 3 leaves two without
      // a watch.
      if (!watcher.watch_limited() || watcher.watched_folders() != 3) return 1;
      // Nothing is changed before this wait; the limit alone has to bring the rescan.
      return watcher.wait(kPatience).rescan ? 0 : 2;
    } catch (...) {
      return 3;
    }
  });
  if (!status) GTEST_SKIP() << "a user namespace with its own inotify limits is not allowed here";
  EXPECT_EQ(*status, 0);

  // The same tree in the parent, outside the lowered limit, gets all five watches.
  Watcher unlimited(*synced.folder, kQuick);
  EXPECT_FALSE(unlimited.watch_limited());
  EXPECT_EQ(unlimited.watched_folders(), 5u);
}

TEST(Watcher, ACancelEndsTheWaitAtOnceAndStaysCancelled) {
  testing::SyncedScratch synced;
  Watcher watcher(*synced.folder, kQuick);
  Canceller canceller;
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    canceller.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const WatchBatch batch = watcher.wait(60s, &canceller);
  later.join();
  EXPECT_TRUE(batch.cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the wait must end on the cancel, not its timeout";
  EXPECT_TRUE(canceller.cancelled());
  // The same canceller is passed again with no new cancel; a wait that forgot it would sit here
  // for a minute.
  EXPECT_TRUE(watcher.wait(60s, &canceller).cancelled);
}

TEST(Watcher, SleepsWhileNothingHappens) {
  testing::SyncedScratch synced;
  synced.scratch.make_folder("a/b/c");
  Watcher watcher(*synced.folder, kQuick);
  // Usage is taken for the calling thread alone, so it measures the CPU time spent inside wait on
  // this thread.
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  EXPECT_TRUE(watcher.wait(1s).empty());
  ::getrusage(RUSAGE_THREAD, &after);
  const auto cpu = [](const rusage& r) {
    return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
  };
  // A busy loop would spend the whole second on the CPU.
  EXPECT_LT(cpu(after) - cpu(before), 50ms);
}

TEST(Watcher, ABatchEndsForAFolderThatNeverGoesQuiet) {
  testing::SyncedScratch synced;
  // A write every 20ms never leaves the 200ms of quiet that would end a batch, so only the 400ms
  // cap can end it.
  Watcher watcher(*synced.folder, WatchTiming{200ms, 400ms});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      synced.scratch.write("busy", std::to_string(i));
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const WatchBatch batch = watcher.wait(kPatience);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The flag must be set before the join, or the writer would loop forever and the join would
  // never return.
  stop = true;
  writer.join();
  // The many writes to one file come back as a single path.
  EXPECT_EQ(strings(batch.changed), std::vector<std::string>{"busy"});
  EXPECT_LT(waited, kPatience / 2) << "the batch must end after its longest time, not wait for quiet";
}

}  // namespace
}  // namespace redar::sync::local
