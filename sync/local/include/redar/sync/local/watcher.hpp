// The watcher: inotify on every folder of the synced tree (added as folders appear), folded into
// batches of "something changed under these paths" once the folder has been quiet for a moment, or
// "rescan everything" when the kernel dropped events or ran out of watches. The engine either polls
// fd() itself or blocks in wait(), which a Canceller ends from another thread or a signal handler.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "redar/sync/local/folder.hpp"
#include "redar/sync/names.hpp"

namespace redar::sync::local {

// Ends a wait: cancel() is async-signal-safe and sticky (every later wait ends at once).
class Canceller {
 public:
  Canceller();
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;
  void cancel();
  bool cancelled() const;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct WatchBatch {
  // The paths under which something changed (each the highest one: none lies below another).
  std::vector<Path> changed;
  // Events were lost (queue overflow, the folder itself moved, a watch not set): rescan everything.
  bool rescan = false;
  bool cancelled = false;
  bool empty() const { return changed.empty() && !rescan; }
};

struct WatchTiming {
  // A batch ends when no event came for this long...
  std::chrono::milliseconds quiet{200};
  // ...or this long after its first event, for a folder that never goes quiet.
  std::chrono::milliseconds longest{2000};
};

class Watcher {
 public:
  // Watches every folder below the synced folder now (the folder must outlive the watcher). Throws
  // LocalError when inotify cannot start.
  explicit Watcher(const SyncFolder& folder, WatchTiming timing = {});
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Readable when events are pending, for the engine's own poll loop.
  int fd() const;
  // Reads the pending events without blocking and returns the batch gathered so far (which it empties).
  WatchBatch take();
  // Blocks until a batch is complete (see WatchTiming), `timeout` passed (an empty batch) or the
  // canceller fired. Sleeps in poll() throughout: no CPU while nothing happens.
  WatchBatch wait(std::chrono::milliseconds timeout, const Canceller* cancel = nullptr);

  // Whether the kernel's watch limit was met: the tree is only partly watched, and the engine
  // should rescan on a timer as well.
  bool watch_limited() const;
  std::size_t watched_folders() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace redar::sync::local
