// `redar-sync run` that stays, against the real service: each side's edits reach the other without
// a new process, SIGTERM amid a large upload ends it at once and the next start converges, and the
// journal's state (what `status` reads) follows the service going away and coming back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "digests.hpp"
#include "loopback_relay.hpp"
#include "redar/sync/engine/follow.hpp"
#include "redar/sync/engine/synced_folder.hpp"
#include "redar/sync/journal.hpp"
#include "redar/sync/state_dir.hpp"
#include "run_fixture.hpp"

namespace redar::sync::engine::testing {
namespace {

namespace fs = std::filesystem;
using redar::testing::LoopbackRelay;
using redar::testing::random_bytes;
using redar::testing::sha256_hex;
using Clock = std::chrono::steady_clock;

// Polls `holds` until it is true or `limit` passed; returns its last answer.
template <class Check>
bool eventually(const Check& holds, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (holds()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class RunFollows : public RunOnce {
 protected:
  ~RunFollows() override {
    if (pid_ > 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
  }

  std::string status() const {
    const auto state = Journal::read_status(journal_file(folder()));
    return state ? status_line(*state) : "none";
  }
  bool status_is(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return eventually([&] { return status() == line; }, limit);
  }

  // Starts the process that stays and waits for its first pass to end.
  void follow() {
    pid_ = start_following();
    ASSERT_TRUE(status_is("idle")) << status();
  }

  // SIGTERM; the process must end with exit 0 within `limit`. Returns how long it took.
  std::chrono::milliseconds terminate(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto asked = Clock::now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    eventually([&] { return (ended = ::waitpid(pid_, &status, WNOHANG)) == pid_; }, limit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    EXPECT_EQ(ended, pid_) << "still running " << limit.count() << " ms after SIGTERM";
    if (ended != pid_) return took;
    pid_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return took;
  }

  std::optional<std::string> drive_hash(const std::string& path) {
    const auto tree = drive_tree();
    const auto found = tree.find(path);
    if (found == tree.end()) return std::nullopt;
    return found->second.item.hash;
  }
  std::optional<std::string> local_hash(const std::string& path) const {
    const auto tree = local_tree();
    const auto found = tree.find(path);
    if (found == tree.end()) return std::nullopt;
    return found->second;
  }

  pid_t pid_ = 0;
};

// Edits on either side, one after the other, reach the other side while the same process runs: a
// new local file, a drive upload, a local edit made as a burst of writes, a drive rename, a
// local removal (to the drive's trash).
TEST_F(RunFollows, EachSidesEditsReachTheOtherWithoutANewProcess) {
  follow();
  const pid_t running = pid_;

  write("notes.txt", "first notes\n");
  EXPECT_TRUE(eventually([&] { return drive_hash("notes.txt") == sha256_hex("first notes\n"); }));

  const auto uploaded = upload(std::nullopt, "from-the-api.txt", "written through the API");
  EXPECT_TRUE(eventually([&] { return local_hash("from-the-api.txt") == sha256_hex("written through the API"); }));

  // An editor's save: several writes in quick succession end as the last one's content.
  for (int i = 0; i < 5; ++i) {
    write("notes.txt", "notes, draft " + std::to_string(i) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(eventually([&] { return drive_hash("notes.txt") == sha256_hex("notes, draft 4\n"); }));

  client.move(uploaded.item.uid, uploaded.item.version, std::nullopt, Name::of("renamed.txt"));
  EXPECT_TRUE(eventually([&] { return local_hash("renamed.txt") && !local_hash("from-the-api.txt"); }));

  fs::remove(folder() / "notes.txt");
  EXPECT_TRUE(eventually([&] { return !drive_hash("notes.txt"); }));

  EXPECT_TRUE(status_is("idle"));
  EXPECT_EQ(pid_, running);
  terminate();
  // What it left is what a pass from scratch agrees with.
  converge();
}

// SIGTERM while a large file is on its way (its bytes held back at the front, mid-part): the process
// ends with exit 0 well within 5 s, the journal still opens, and the next start finishes the upload:
// the file on the drive once, with its content, nothing left open on the service.
TEST_F(RunFollows, SigtermAmidALargeUploadEndsAtOnceAndTheNextStartConverges) {
  constexpr std::uint64_t kSize = (12u << 20) + 4321;
  LoopbackRelay front(service.port());
  std::mutex mutex;
  std::condition_variable changed;
  bool midway = false, released = false;
  front.set_tap([&](std::uint64_t sent) {
    if (sent < (6u << 20)) return;
    std::unique_lock lock(mutex);
    midway = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  sync_through(front_origin(front));
  follow();
  write("big/video.bin", random_bytes(kSize, 7));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return midway; }));
  }
  EXPECT_EQ(status(), "syncing");
  const auto took = terminate();
  EXPECT_LT(took, std::chrono::seconds(5));
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // The pass it cut off left the state as it was before, not an error.
  EXPECT_EQ(status(), "idle");
  EXPECT_FALSE(drive_hash("big/video.bin"));

  follow();
  EXPECT_TRUE(eventually([&] { return drive_hash("big/video.bin") == sha256_hex(random_bytes(kSize, 7)); },
                         std::chrono::seconds(30)));
  EXPECT_TRUE(status_is("idle"));
  terminate();
  const auto tree = drive_tree();
  EXPECT_EQ(tree.size(), 2u);  // big/ and big/video.bin, once
  EXPECT_EQ(service.unfinished_uploads(), 0u);
  converge();
}

// SIGTERM while a pass waits out a service that sheds load and asks for two minutes: the wait is
// cut and the process ends with exit 0 well within 5 s, the pass counted as stopped (the state is
// what it was before), never as offline.
TEST_F(RunFollows, SigtermWhileAThrottledPassWaitsEndsAtOnce) {
  LoopbackRelay front(service.port());
  sync_through(front_origin(front));
  follow();
  // Kept-alive connections would pass untouched: cut them, so that every ask meets the refusal.
  front.refuse_next(1000, 120);
  front.sever();
  write("held-back.txt", "sent once the service lets it");
  ASSERT_TRUE(eventually([&] { return front.refused() >= 1 && status() == "syncing"; })) << status();
  // The pass is now asleep on the service's word.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(status(), "syncing");
  const auto took = terminate();
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(status(), "idle");
}

// A long-poll the service refuses every time (here a wait longer than it serves: 400 at once) wakes
// one pass, not one after each refusal: the feed's thread asks again further and further apart.
// The follower runs in this process, so that its passes can be counted.
TEST_F(RunFollows, ARefusedLongPollWakesOnePassNotOneAfterEachRefusal) {
  converge();
  const auto synced_identity = identity_for(folder(), std::nullopt, std::nullopt);
  auto synced = open_synced(folder(), synced_identity);
  remote::ClientOptions options;
  options.origin = synced_identity.service;
  remote::DriveClient follower_client(options, token);
  std::atomic<int> passes{0};
  FollowEvents events;
  events.state = [&](const PassStatus& status, const std::string&) {
    if (status.state != PassState::syncing) ++passes;
  };
  FollowTiming timing;
  timing.feed_wait = std::chrono::seconds(91);
  Follower follower(synced.journal, follower_client, synced.folder, events, timing);
  std::thread running([&] { follower.run(); });
  // The pass at start, and the one the first refusal wakes; the next refusals come 1 s, 2 s, ...
  // apart and wake nothing.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  follower.stop();
  running.join();
  EXPECT_GE(passes.load(), 1);
  EXPECT_LE(passes.load(), 2);
  EXPECT_EQ(status(), "idle");
}

// The folder moved away while followed: an error, with the drive's files left alone (never read as
// their removal); moved back, it syncs again without waiting for the next check.
TEST_F(RunFollows, AVanishedFolderIsAnErrorUntilItComesBack) {
  write("kept.txt", "still here");
  follow();
  ASSERT_TRUE(eventually([&] { return drive_hash("kept.txt").has_value(); }));
  const fs::path away = dir_ / "away";
  fs::rename(folder(), away);
  EXPECT_TRUE(status_is("error: " + folder().string() + ": the synced folder is missing; the sync stopped"))
      << status();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(drive_hash("kept.txt"), sha256_hex("still here"));
  fs::rename(away, folder());
  EXPECT_TRUE(status_is("idle")) << status();
  write("after.txt", "back again");
  EXPECT_TRUE(eventually([&] { return drive_hash("after.txt") == sha256_hex("back again"); }));
  EXPECT_EQ(drive_hash("kept.txt"), sha256_hex("still here"));
  terminate();
}

// `status` from another process as the service goes away and comes back: syncing while a pass
// runs, offline once the service cannot be reached, idle again after it returned (on another port,
// behind the same front), with what was made meanwhile synced.
TEST_F(RunFollows, StatusFollowsTheServiceGoingAwayAndComingBack) {
  LoopbackRelay front(service.port());
  sync_through(front_origin(front));
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false, held = false;
  front.set_tap([&](std::uint64_t) {
    std::unique_lock lock(mutex);
    if (!hold) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
  });
  follow();

  {
    std::lock_guard lock(mutex);
    hold = true;
  }
  write("while-syncing.txt", "a pass is running");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  EXPECT_EQ(status(), "syncing");
  {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  EXPECT_TRUE(status_is("idle"));

  service.stop();
  EXPECT_TRUE(status_is("offline")) << status();
  write("while-offline.txt", "made while the service was away");
  service.start();
  front.set_target(service.port());
  EXPECT_TRUE(status_is("idle", std::chrono::seconds(20))) << status();
  // The fixture's client knows the old port: the drive is read through the front.
  remote::ClientOptions options;
  options.origin = front_origin(front);
  remote::DriveClient through_front(options, token);
  const auto on_the_drive = [&](const std::string& name) {
    const auto page = std::get<remote::ChangePage>(through_front.changes(std::nullopt, 1000));
    for (const auto& change : page.changes)
      if (change.item && change.item->item.name == name && !change.item->in_trash) return true;
    return false;
  };
  EXPECT_TRUE(eventually([&] { return on_the_drive("while-offline.txt"); }));
  terminate();
}

}  // namespace
}  // namespace redar::sync::engine::testing
