// Runs the operations of one plan in its order, with the transfers (downloads and uploads) several
// at a time: a transfer starts on a worker thread once every operation it needs (the folder it goes
// into, the version it expects) has ended, while the calling thread goes on with the plan; any other
// operation that acts on a side waits until the transfers before it have ended and runs on the
// calling thread, so that it sees the world the plan expects. Finished operations are handed back
// on the calling thread, as many at once as ended meanwhile, to be committed to the journal.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "executor.hpp"
#include "redar/sync/operations.hpp"

namespace redar::sync::engine {

// How many transfers run at once.
constexpr std::size_t kConcurrentTransfers = 8;

struct Finished {
  std::size_t index = 0;  // in the plan
  Outcome outcome;
};

struct PlanSteps {
  // Runs one operation; for transfers on a worker thread, so it must be safe there.
  std::function<Outcome(const Operation&, const PlanProgress&)> run;
  // Hears of each operation on the calling thread right before it starts.
  std::function<void(const Operation&)> before;
  // Records operations that ended, on the calling thread; it fills `progress` for them.
  std::function<void(const std::vector<Finished>&)> commit;
  // Whether a failure only says that the world moved under the plan (a new plan will know what to
  // do), rather than that the pass must stop.
  std::function<bool(const std::exception_ptr&)> world_moved;
};

// Runs `ops` (their progress sized to them). After a failure that stops the pass no further
// operation starts; after one that asks for a new plan, only the transfers (and the folder creations
// and base records that may run beside them) that need nothing that failed, up to the next other
// operation. The transfers under way end and are committed, and then the failure is rethrown: one
// that stops the pass before one that only asks for a new plan.
void run_plan(const std::vector<Operation>& ops, PlanProgress& progress, const PlanSteps& steps,
              std::size_t transfers = kConcurrentTransfers);

// Whether the operation is a transfer, which may run beside others.
bool is_transfer(const Operation& op);

}  // namespace redar::sync::engine
