#include "redar/sync/engine/pass.hpp"

#include <malloc.h>

#include <chrono>
#include <ctime>
#include <random>

#include "executor.hpp"
#include "feed.hpp"
#include "plan_runner.hpp"
#include "quiet.hpp"
#include "redar/sync/base_change.hpp"
#include "redar/sync/local/errors.hpp"
#include "redar/sync/local/local_side.hpp"
#include "redar/sync/local/scanner.hpp"
#include "redar/sync/planner.hpp"

namespace redar::sync::engine {

namespace {

using remote::DriveError;
using remote::Failure;

// A refusal that says only that the world is not as the plan saw it: a new plan from the world as it
// now is will know what to do.
bool world_moved(const DriveError& e) {
  switch (e.failure()) {
    case Failure::precondition_failed:
    case Failure::name_taken:
    case Failure::not_found:
    case Failure::in_trash:
    case Failure::changed_while_sending:
    case Failure::content_mismatch:
      return true;
    default:
      return false;
  }
}

bool world_moved(const local::LocalError& e) {
  return e.kind() == local::LocalErrorKind::world_moved || e.kind() == local::LocalErrorKind::path_taken ||
         e.kind() == local::LocalErrorKind::content_mismatch;
}

ConflictTime local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A service that sheds load (429, or 503 with Retry-After) is asked again a few times, as long as it
// says, before the pass gives up as offline.
constexpr int kThrottledRetries = 4;
constexpr std::chrono::seconds kLongestThrottle{30};

// The pause between two asks is cut short by the client's stop(), and the pass then ends as stopped.
template <class Act>
auto patiently(remote::DriveClient& client, const Act& act) -> decltype(act()) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 1;; ++attempt) {
    try {
      return act();
    } catch (const DriveError& e) {
      if (e.failure() != Failure::throttled || attempt > kThrottledRetries) throw;
      const double jitter = std::uniform_real_distribution<double>(0.0, 1.0)(random);
      if (!client.pause(remote::retry_delay(e, attempt, jitter, kLongestThrottle)))
        throw DriveError(Failure::stopped, "the drive client was stopped");
    }
  }
}

std::optional<Path> uploaded_path(const Operation& op) {
  if (const auto* up = std::get_if<UploadNewFile>(&op)) return up->local.path;
  if (const auto* up = std::get_if<UploadContent>(&op)) return up->local.path;
  return std::nullopt;
}

class Pass {
 public:
  Pass(Journal& journal, remote::DriveClient& client, const local::SyncFolder& folder, const PassOptions& options)
      : journal_(journal), client_(client), folder_(folder), options_(options), executor_(journal, client, folder) {}

  PassReport run() {
    const PassStatus before = journal_.status();
    journal_.set_status({PassState::syncing, "", before.last_pass_ms});
    try {
      // A download's temporary outlives its pass only when the process died amid it, which leaves
      // the journal saying "syncing" (or, before the first pass ends, no pass at all): only then is
      // the whole folder walked for temporaries.
      if (before.state == PassState::syncing || !before.last_pass_ms) local::LocalSide(folder_).sweep_temporaries();
      base_ = journal_.load_base();
      for (int round = 0; round < options_.max_plans; ++round) {
        if (auto report = plan_and_run()) return finish(std::move(*report));
      }
      return finish(error("the folder or the drive kept changing under " + std::to_string(options_.max_plans) +
                          " plans in a row; run again"));
    } catch (const DriveError& e) {
      if (e.failure() == Failure::stopped) {
        // Cut off from outside: what was committed stays, and the state is what it was before.
        journal_.set_status(before);
        return {before, "stopped", ran_, true};
      }
      if (remote::is_transient(e.failure()))
        return finish({{PassState::offline, "", {}}, "offline: " + std::string(e.what()), 0});
      if (e.failure() == Failure::unauthorized)
        return finish(error("the session ended: sign in again with redar-sync login --service " +
                            journal_.identity().service + " --email " + journal_.identity().email));
      return finish(error(e.what()));
    } catch (const std::exception& e) {
      return finish(error(e.what()));
    }
  }

 private:
  PassReport error(const std::string& text) const { return {{PassState::error, text, {}}, "error: " + text, 0}; }

  PassReport finish(PassReport report) {
    report.operations = ran_;
    report.status.last_pass_ms = now_ms();
    journal_.set_status(report.status);
    return report;
  }

  // One plan from the world as it now is, run until its end or until the world moved under it.
  // Returns the pass's report when the pass ends here.
  std::optional<PassReport> plan_and_run() {
    const RemoteTree remote = patiently(client_, [&] { return follow_feed(journal_, client_); });
    if (const auto problem = folder_.recheck())
      return error(folder_.path() + ": " + local::to_string(*problem) + "; the sync stopped");
    const auto scanned = local::scan(folder_, base_);
    if (scanned.tree.marker_missing)
      return error(folder_.path() + ": " + local::to_string(local::FolderProblem::marker_missing) +
                   "; the sync stopped");
    if (sides_agree_with_base(base_, scanned.tree, remote)) {
      journal_.set_skipped({});
      executor_.abandon_uploads();
      return PassReport{{PassState::idle, "", {}}, "idle", 0};
    }
    const Plan planned = plan(base_, scanned.tree, remote, {local_now(), options_.allow_mass_removal});
    journal_.set_skipped(planned.skipped);
    if (planned.error) return error(*planned.error);
    if (planned.operations.empty()) {
      executor_.abandon_uploads();
      if (planned.held)
        return PassReport{{PassState::held, "", {}},
                          "held: this pass would remove " + std::to_string(planned.held_removals) + " of the " +
                              std::to_string(base_.file_count()) +
                              " synced files (more than half); to let it, run redar-sync run --folder " +
                              folder_.path() + " --once --allow-mass-removal",
                          0};
      return PassReport{{PassState::idle, "", {}}, "idle", 0};
    }
    PlanProgress progress;
    PlanSteps steps;
    steps.run = [&](const Operation& op, const PlanProgress& so_far) {
      return patiently(client_, [&] { return executor_.run(op, so_far); });
    };
    steps.before = [&](const Operation& op) {
      // A conflict copy's file leaves its link before it is renamed: ended between the two, the next
      // pass would read the rename as the user's move of the synced file, and follow it on the
      // drive. Unlinked first, it finds two new files, the drive's one keeping the name. (It runs
      // on this thread with no transfer under way.)
      if (const auto* copy = std::get_if<MakeConflictCopy>(&op); copy && copy->unlinks) {
        const BaseChange change = capture_change(base_, op, {}, progress.created);
        record_outcome(base_, op, {}, progress.created);
        const std::lock_guard lock(executor_.journal_mutex());
        journal_.commit_operation(change, base_);
      }
      if (options_.before_operation) options_.before_operation(op);
    };
    steps.commit = [&](const std::vector<Finished>& finished) { commit(planned.operations, finished, progress); };
    steps.world_moved = [](const std::exception_ptr& failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const DriveError& e) {
        return world_moved(e);
      } catch (const local::LocalError& e) {
        return world_moved(e);
      } catch (...) {
        return false;
      }
    };
    try {
      run_plan(planned.operations, progress, steps);
    } catch (const DriveError& e) {
      if (world_moved(e)) return std::nullopt;
      throw;
    } catch (const local::LocalError& e) {
      if (world_moved(e)) return std::nullopt;
      throw;
    }
    return std::nullopt;
  }

  // Records operations that ended in the base and commits them to the journal in one transaction:
  // each is a transfer or a change that no other of them needs, so a crash before the commit leaves
  // their effects where the next plan finds both sides agreeing, never an operation to do twice.
  void commit(const std::vector<Operation>& ops, const std::vector<Finished>& finished, PlanProgress& progress) {
    std::vector<BaseChange> changes;
    std::vector<Path> uploads;
    for (const auto& f : finished) {
      const Operation& op = ops[f.index];
      changes.push_back(capture_change(base_, op, f.outcome, progress.created));
      record_outcome(base_, op, f.outcome, progress.created);
      if (const auto path = uploaded_path(op)) uploads.push_back(*path);
    }
    {
      const std::lock_guard lock(executor_.journal_mutex());
      journal_.commit_operations(changes, base_, uploads);
    }
    for (const auto& f : finished) {
      progress.created[f.index] = f.outcome.uid;
      progress.versions[f.index] = f.outcome.version;
    }
    ran_ += finished.size();
  }

  Journal& journal_;
  remote::DriveClient& client_;
  const local::SyncFolder& folder_;
  const PassOptions& options_;
  Executor executor_;
  BaseTree base_;
  std::size_t ran_ = 0;
};

}  // namespace

PassReport run_pass(Journal& journal, remote::DriveClient& client, const local::SyncFolder& folder,
                    const PassOptions& options) {
  PassReport report = Pass(journal, client, folder, options).run();
  // The pass's trees (three of them, each as large as the folder) are freed by now; the allocator
  // keeps their pages unless asked, and a process that stays between passes would hold them all.
  ::malloc_trim(0);
  return report;
}

}  // namespace redar::sync::engine
