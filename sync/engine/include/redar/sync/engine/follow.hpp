// `redar-sync run` that stays: a pass at start, then a pass whenever either side changes: the folder
// (inotify, once it has been quiet for a moment, so that an editor's burst of writes makes one pass)
// or the drive (the change feed's long-poll, on a thread of its own). A pass that found the service
// unreachable is tried again with a growing pause (and at once on a local change); one stopped by an
// error (a vanished folder) is checked again now and then; a held one waits for the user's word.
// Nothing else wakes it while nothing changes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "redar/sync/engine/pass.hpp"
#include "redar/sync/journal.hpp"
#include "redar/sync/local/folder.hpp"
#include "redar/sync/local/watcher.hpp"
#include "redar/sync/remote/drive_client.hpp"

namespace redar::sync::engine {

struct FollowEvents {
  // Each state as it is entered: syncing as a pass begins, the pass's end state (with its time and
  // its report's line) after it. From the following thread, which may read the journal meanwhile.
  std::function<void(const PassStatus&, const std::string& line)> state;
  // Each conflict copy a pass of this follower made, once.
  std::function<void(const ConflictCopy&)> conflict;
};

struct FollowTiming {
  local::WatchTiming watch{std::chrono::milliseconds(200), std::chrono::milliseconds(1000)};
  // How long one long-poll of the feed waits before it is renewed (the service takes 1 to 90 s).
  std::chrono::seconds feed_wait{60};
  // Retries of an offline pass: from 1 s, doubling up to this, less up to a quarter at random.
  std::chrono::milliseconds longest_retry{60000};
  // A pass stopped by an error is tried again after this long.
  std::chrono::milliseconds error_recheck{30000};
  // With the kernel's watch limit met, part of the tree is unwatched: a pass this often as well.
  std::chrono::milliseconds unwatched_rescan{60000};
};

class Follower {
 public:
  // The journal is open for the folder, the client signed in, as for run_pass; all three outlive
  // the follower. Throws LocalError when inotify cannot start.
  Follower(Journal& journal, remote::DriveClient& client, const local::SyncFolder& folder, FollowEvents events = {},
           FollowTiming timing = {});
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Runs passes until stop(); returns once the pass in flight has ended (a transfer is cut off,
  // the journal keeps what was committed) and the feed's thread is gone.
  void run();

  // From any thread (not from a signal handler). A pass now; while one runs, one more right after.
  void sync_now();
  // The user's word for a held pass: the next pass may remove what it would hold back.
  void allow_mass_removal();
  // Ends run(): the pass in flight and the feed's wait are cut off through the client, which is
  // stopped for good.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace redar::sync::engine
