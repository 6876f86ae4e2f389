#include "plan_runner.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace redar::sync::engine {

namespace {

// Files larger than this go one at a time (beside small ones): they take the line's bandwidth by
// themselves, and a resumable upload cut off by a crash then holds the bytes of one part only.
constexpr std::uint64_t kLargeTransfer = 8u << 20;

// What an operation touches: the earlier operations it needs, the local paths and the drive's
// items it acts on. Two operations that touch the same path (or one below the other) or the same
// item never run at once, nor two large transfers.
struct Touches {
  std::vector<std::size_t> needs;
  std::vector<Path> paths;
  std::vector<Uid> uids;
  bool large = false;  // a transfer of a large file
};

using Clock = std::chrono::steady_clock;

// Transfers that ended are committed together, up to this many in one transaction, and none waits
// longer than this for its commit: a crash before a commit leaves transfers done that the base does
// not know of, which the next plan finds agreeing on both sides, so a batch costs at most a few
// records then (never a transfer again), and saves a sync of the journal to disk for each. A large
// transfer is committed as soon as it ends, with what ended beside it: its commit costs little
// beside it, and a resumable upload's row then goes from the journal with it.
constexpr std::size_t kBatch = 64;
constexpr std::chrono::milliseconds kBatchWait{200};

// The earlier operations of the plan among these (a parent's creation, the version expected).
std::vector<std::size_t> earlier_ops(std::initializer_list<std::optional<std::size_t>> earlier) {
  std::vector<std::size_t> out;
  for (const auto& index : earlier)
    if (index) out.push_back(*index);
  return out;
}

bool large(std::uint64_t size) {
  return size > kLargeTransfer;
}

struct TouchesOf {
  Touches operator()(const CreateRemoteFolder& op) const {
    return {earlier_ops({op.parent.created_by}), {op.local.path}, {}, false};
  }
  Touches operator()(const UploadNewFile& op) const {
    return {earlier_ops({op.parent.created_by}), {op.local.path}, {}, large(op.local.stamp.size)};
  }
  Touches operator()(const UploadContent& op) const {
    return {earlier_ops({op.version_of}), {op.local.path}, {op.uid}, large(op.local.stamp.size)};
  }
  Touches operator()(const MoveRemote& op) const {
    return {earlier_ops({op.parent.created_by, op.version_of}), {}, {op.uid}, false};
  }
  Touches operator()(const TrashRemote& op) const { return {earlier_ops({op.version_of}), {op.path}, {op.uid}, false}; }
  Touches operator()(const CreateLocalFolder& op) const {
    return {earlier_ops({op.parent.created_by}), {op.path}, {op.uid}, false};
  }
  Touches operator()(const DownloadNewFile& op) const {
    return {earlier_ops({op.parent.created_by, op.version_of}), {op.path}, {op.uid}, large(op.size)};
  }
  Touches operator()(const DownloadContent& op) const {
    return {earlier_ops({op.version_of}), {op.local.path}, {op.uid}, large(op.size)};
  }
  Touches operator()(const MoveLocal& op) const {
    return {earlier_ops({op.parent.created_by}), {op.local.path, op.to}, {op.uid}, false};
  }
  Touches operator()(const TrashLocal& op) const { return {{}, {op.local.path}, {}, false}; }
  Touches operator()(const MakeConflictCopy& op) const { return {{}, {op.local.path, op.to}, {}, false}; }
  Touches operator()(const RecordSynced& op) const {
    return {earlier_ops({op.parent.created_by}), {}, {op.uid}, false};
  }
  Touches operator()(const ForgetSynced& op) const { return {{}, {op.path}, {op.uid}, false}; }
};

bool overlap(const Path& a, const Path& b) {
  return a.within(b) || b.within(a);
}

bool clash(const Touches& op, const Touches& other) {
  if (op.large && other.large) return true;
  for (const auto& p : op.paths)
    for (const auto& q : other.paths)
      if (overlap(p, q)) return true;
  for (const auto& u : op.uids)
    for (const auto& v : other.uids)
      if (u == v) return true;
  return false;
}

// Operations other than transfers that may still run while transfers are under way, when they
// touch nothing those touch: they add a folder where nothing is yet, or only tell the base.
bool runs_beside_transfers(const Operation& op) {
  return std::holds_alternative<CreateRemoteFolder>(op) || std::holds_alternative<CreateLocalFolder>(op) ||
         std::holds_alternative<RecordSynced>(op) || std::holds_alternative<ForgetSynced>(op);
}

// Worker threads that run transfers and queue what each ended with.
class Workers {
 public:
  struct Result {
    std::size_t index = 0;
    Outcome outcome;
    std::exception_ptr failure;
  };

  Workers(const std::vector<Operation>& ops, const PlanProgress& progress, const PlanSteps& steps, std::size_t most)
      : ops_(ops), progress_(progress), steps_(steps), most_(most) {}

  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void start(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(index);
      if (idle_ < jobs_.size() && threads_.size() < most_) threads_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
  }

  // What ended since the last call; with `wait`, waits up to `longest` for a result (there must be
  // one under way).
  std::vector<Result> ended(bool wait, std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex_);
    if (wait) done_cv_.wait_for(lock, longest, [&] { return !done_.empty(); });
    std::vector<Result> out(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
    return out;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) return;
      const std::size_t index = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      Result result;
      result.index = index;
      try {
        result.outcome = steps_.run(ops_[index], progress_);
      } catch (...) {
        result.failure = std::current_exception();
      }
      lock.lock();
      done_.push_back(std::move(result));
      done_cv_.notify_one();
    }
  }

  const std::vector<Operation>& ops_;
  const PlanProgress& progress_;
  const PlanSteps& steps_;
  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_, done_cv_;
  std::deque<std::size_t> jobs_;
  std::vector<Result> done_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

bool is_transfer(const Operation& op) {
  return std::holds_alternative<UploadNewFile>(op) || std::holds_alternative<UploadContent>(op) ||
         std::holds_alternative<DownloadNewFile>(op) || std::holds_alternative<DownloadContent>(op);
}

void run_plan(const std::vector<Operation>& ops, PlanProgress& progress, const PlanSteps& steps,
              std::size_t transfers) {
  progress.created.assign(ops.size(), std::nullopt);
  progress.versions.assign(ops.size(), std::nullopt);
  if (transfers == 0) transfers = 1;
  Workers workers(ops, progress, steps, transfers);
  std::map<std::size_t, Touches> under_way;
  std::exception_ptr stops, replans;

  std::set<std::size_t> dropped;  // failed, or not run since they need one that failed

  const auto failed = [&](std::size_t index, const std::exception_ptr& failure) {
    dropped.insert(index);
    if (steps.world_moved && steps.world_moved(failure)) {
      if (!replans) replans = failure;
    } else if (!stops) {
      stops = failure;
    }
  };
  // Transfers that ended and wait to be committed together, and since when the first of them waits.
  std::vector<Finished> ended;
  std::set<std::size_t> uncommitted;
  Clock::time_point first_ended{};
  const auto flush = [&] {
    if (ended.empty()) return;
    std::vector<Finished> batch;
    batch.swap(ended);
    uncommitted.clear();
    steps.commit(batch);
  };
  // Takes what ended; with `wait`, waits for a transfer to end first (or for the batch's time to
  // pass). Commits the batch once it is full or has waited long enough.
  const auto collect = [&](bool wait) {
    const auto now = Clock::now();
    const auto left =
        ended.empty() ? kBatchWait : kBatchWait - std::min<Clock::duration>(now - first_ended, kBatchWait);
    bool large = false;
    for (auto& result : workers.ended(wait, std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
      const auto it = under_way.find(result.index);
      large = large || it->second.large;
      under_way.erase(it);
      if (result.failure) {
        failed(result.index, result.failure);
        continue;
      }
      if (ended.empty()) first_ended = Clock::now();
      uncommitted.insert(result.index);
      ended.push_back({result.index, std::move(result.outcome)});
    }
    if (large || ended.size() >= kBatch || (!ended.empty() && Clock::now() - first_ended >= kBatchWait)) flush();
  };
  const auto drain = [&] {
    while (!under_way.empty()) collect(true);
    flush();
  };
  const auto blocked = [&](const Touches& t) {
    for (const auto need : t.needs) {
      if (uncommitted.contains(need)) flush();
      if (under_way.contains(need)) return true;
    }
    for (const auto& [other, theirs] : under_way)
      if (clash(t, theirs)) return true;
    return false;
  };

  // After a failure that only asks for a new plan, the transfers that follow (and the operations
  // that may run beside them) still run, but for those that need one that failed or did not run:
  // one file that changed costs the others nothing. The next other operation ends the plan.
  const auto skips = [&](const Touches& t) {
    for (const auto need : t.needs)
      if (dropped.contains(need)) return true;
    return false;
  };
  for (std::size_t i = 0; i < ops.size() && !stops; ++i) {
    const Operation& op = ops[i];
    const Touches touches = std::visit(TouchesOf{}, op);
    const bool beside = is_transfer(op) || runs_beside_transfers(op);
    if (replans && !beside) break;
    if (skips(touches)) {
      dropped.insert(i);
      continue;
    }
    if (is_transfer(op)) {
      while (!under_way.empty() && (under_way.size() >= transfers || blocked(touches))) collect(true);
      if (!under_way.empty()) collect(false);
      if (stops) break;
      if (steps.before) steps.before(op);
      under_way.emplace(i, touches);
      workers.start(i);
      continue;
    }
    if (!beside || blocked(touches)) drain();
    // Its commit comes after theirs.
    flush();
    if (stops || (replans && !beside)) break;
    if (steps.before) steps.before(op);
    Outcome outcome;
    try {
      outcome = steps.run(op, progress);
    } catch (...) {
      failed(i, std::current_exception());
      if (!replans) break;
      continue;
    }
    steps.commit({{i, std::move(outcome)}});
  }
  drain();
  if (stops) std::rethrow_exception(stops);
  if (replans) std::rethrow_exception(replans);
}

}  // namespace redar::sync::engine
