#include "redar/sync/engine/follow.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "redar/sync/local/errors.hpp"

namespace redar::sync::engine {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What asks the following thread for a pass, set from other threads and taken as a whole.
struct Wakes {
  bool stop = false;
  bool sync_now = false;
  bool allow_mass_removal = false;
  bool drive_changed = false;
  bool any() const { return stop || sync_now || allow_mass_removal || drive_changed; }
};

}  // namespace

struct Follower::State {
  Journal& journal;
  remote::DriveClient& client;
  const local::SyncFolder& folder;
  FollowEvents events;
  FollowTiming timing;
  std::unique_ptr<local::Watcher> watcher;

  std::mutex mutex;
  Wakes wakes;
  // Ends the watcher's wait: a canceller fires for good, so each wake gets a fresh one.
  std::unique_ptr<local::Canceller> wake = std::make_unique<local::Canceller>();

  // What the feed's thread waits after: the cursor of the last pass that reached the drive, and a
  // count of such passes so that it knows when to start over.
  std::condition_variable feed_turn;
  std::optional<std::string> feed_cursor;
  std::uint64_t feed_generation = 0;

  std::mt19937_64 random{std::random_device{}()};

  State(Journal& j, remote::DriveClient& c, const local::SyncFolder& f, FollowEvents e, FollowTiming t)
      : journal(j), client(c), folder(f), events(std::move(e)), timing(t) {}

  void raise(bool Wakes::*flag) {
    std::lock_guard lock(mutex);
    wakes.*flag = true;
    wake->cancel();
  }

  Wakes take_wakes() {
    std::lock_guard lock(mutex);
    Wakes taken = wakes;
    wakes = {};
    if (taken.any()) wake = std::make_unique<local::Canceller>();
    return taken;
  }

  bool stopping() {
    std::lock_guard lock(mutex);
    return wakes.stop;
  }

  // Hands the feed's thread the cursor the journal now holds.
  void follow_feed_from_here() {
    const auto cursor = journal.cursor();
    std::lock_guard lock(mutex);
    feed_cursor = cursor;
    ++feed_generation;
    feed_turn.notify_all();
  }

  // The feed's thread: waits on the drive after the last pass's cursor and wakes the following
  // thread when something arrived, then waits for the pass that reads it. The first failed wait of a
  // streak wakes it too (the pass finds out what is wrong and shows it); the ones after only retry
  // the wait, further and further apart, so that a proxy refusing the long-poll costs no passes.
  void watch_feed() {
    std::mt19937_64 feed_random{std::random_device{}()};
    std::uint64_t seen = 0;
    int failures = 0;  // waits failed in a row
    for (;;) {
      std::optional<std::string> cursor;
      {
        std::unique_lock lock(mutex);
        feed_turn.wait(lock, [&] { return wakes.stop || feed_generation != seen; });
        if (wakes.stop) return;
        seen = feed_generation;
        cursor = feed_cursor;
      }
      for (;;) {
        remote::WaitResult result;
        try {
          result = client.wait(cursor, timing.feed_wait);
        } catch (const std::exception&) {
          {
            // A pass ended while this wait was out: first wait after that pass's cursor, and count
            // the failure of that wait.
            std::lock_guard lock(mutex);
            if (wakes.stop) return;
            if (feed_generation != seen) break;
          }
          if (++failures == 1) wake_for_drive(seen);
          if (!client.pause(offline_delay(failures, feed_random))) return;
          std::lock_guard lock(mutex);
          if (feed_generation != seen) break;  // a pass ended during the pause
          continue;
        }
        failures = 0;
        if (result == remote::WaitResult::quiet) continue;
        if (result == remote::WaitResult::stopped) return;
        wake_for_drive(seen);
        break;
      }
    }
  }

  // Wakes the following thread for the drive's news, unless a pass ended since the wait began: that
  // wait heard the pass's own changes, not news.
  void wake_for_drive(std::uint64_t seen) {
    std::lock_guard lock(mutex);
    if (feed_generation != seen) return;
    wakes.drive_changed = true;
    wake->cancel();
  }

  milliseconds offline_delay(int attempt, std::mt19937_64& from) const {
    const double jitter = std::uniform_real_distribution<double>(0.0, 1.0)(from);
    const remote::DriveError unreachable(remote::Failure::offline, "offline");
    return remote::retry_delay(unreachable, attempt, jitter, timing.longest_retry);
  }

  void tell(const PassStatus& status, const std::string& line = {}) {
    if (events.state) events.state(status, line);
  }

  void run() {
    std::thread feed([this] {
      try {
        watch_feed();
      } catch (const std::exception&) {
        // Nothing the feed's thread meets may end the process: the passes go on without the feed,
        // as with a drive that says nothing (a local change or the next check still syncs).
      }
    });
    // The feed's thread ends with the loop, also when the loop throws (a journal that cannot be read).
    struct EndFeed {
      State& state;
      std::thread& feed;
      ~EndFeed() {
        {
          std::lock_guard lock(state.mutex);
          state.wakes.stop = true;
          state.feed_turn.notify_all();
        }
        state.client.stop();
        feed.join();
      }
    } end_feed{*this, feed};
    follow();
  }

  void follow() {
    std::size_t conflicts_known = journal.conflict_copies().size();
    bool want_pass = true;
    bool allow_removal = false;
    int offline_attempts = 0;
    std::optional<Clock::time_point> pass_at;  // a pass the state asks for later
    for (;;) {
      const Wakes woken = take_wakes();
      if (woken.stop) break;
      if (woken.allow_mass_removal) allow_removal = true;
      if (woken.any()) want_pass = true;
      if (pass_at && Clock::now() >= *pass_at) want_pass = true;
      if (want_pass) {
        want_pass = false;
        pass_at.reset();
        tell({PassState::syncing, "", journal.status().last_pass_ms});
        PassOptions options;
        options.allow_mass_removal = allow_removal;
        const PassReport report = run_pass(journal, client, folder, options);
        if (report.stopped) break;
        const auto copies = journal.conflict_copies();
        for (std::size_t i = conflicts_known; i < copies.size(); ++i)
          if (events.conflict) events.conflict(copies[i]);
        conflicts_known = copies.size();
        // The word for a held pass counts once, for the pass that ran with it (unless that pass could
        // not reach the drive).
        if (report.status.state != PassState::offline) allow_removal = false;
        schedule_after(report.status.state, offline_attempts, pass_at);
        tell(report.status, report.line);
        continue;
      }
      auto timeout = milliseconds(24 * 3600 * 1000);
      if (pass_at) timeout = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(*pass_at - Clock::now()));
      const local::Canceller* cancel;
      {
        std::lock_guard lock(mutex);
        cancel = wake.get();
      }
      const local::WatchBatch batch = watcher->wait(timeout, cancel);
      if (!batch.empty()) want_pass = true;
    }
  }

  void schedule_after(PassState state, int& offline_attempts, std::optional<Clock::time_point>& pass_at) {
    const auto now = Clock::now();
    if (state == PassState::offline) {
      pass_at = now + offline_delay(++offline_attempts, random);
      return;
    }
    offline_attempts = 0;
    if (state == PassState::error) {
      pass_at = now + timing.error_recheck;
      watcher_lost_its_folder = true;
      return;
    }
    // The folder may have been replaced while the pass stood in error: watch the one there now.
    bool rebuilt = false;
    if (!watcher || watcher_lost_its_folder) {
      try {
        watcher = std::make_unique<local::Watcher>(folder, timing.watch);
        watcher_lost_its_folder = false;
        rebuilt = true;
      } catch (const local::LocalError&) {
        // Gone again since the pass: the next check sees it.
        pass_at = now + timing.error_recheck;
        return;
      }
    }
    if (watcher->watch_limited()) pass_at = now + timing.unwatched_rescan;
    // A change made between the pass's last scan and the new watches was seen by neither: one more
    // pass finds it.
    if (rebuilt) pass_at = now;
    follow_feed_from_here();
  }

  bool watcher_lost_its_folder = false;
};

Follower::Follower(Journal& journal, remote::DriveClient& client, const local::SyncFolder& folder, FollowEvents events,
                   FollowTiming timing)
    : state_(std::make_unique<State>(journal, client, folder, std::move(events), timing)) {
  state_->watcher = std::make_unique<local::Watcher>(folder, timing.watch);
}

Follower::~Follower() = default;

void Follower::run() {
  state_->run();
}

void Follower::sync_now() {
  state_->raise(&Wakes::sync_now);
}

void Follower::allow_mass_removal() {
  state_->raise(&Wakes::allow_mass_removal);
}

void Follower::stop() {
  state_->raise(&Wakes::stop);
  {
    std::lock_guard lock(state_->mutex);
    state_->feed_turn.notify_all();
  }
  state_->client.stop();
}

}  // namespace redar::sync::engine
