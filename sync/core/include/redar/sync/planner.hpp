// The planner: a pure function of the three trees that says what to do next.
#pragma once

#include "redar/sync/conflict_name.hpp"
#include "redar/sync/operations.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync {

struct PlanOptions {
  ConflictTime now;  // names this pass's conflict copies
  bool allow_mass_removal = false;
};

// The files a pass may remove on one side without holding back: more than half of the synced files
// and more than this many is a mass removal.
inline constexpr std::size_t kMassRemovalFloor = 10;

// Operations in the order the executor runs them, one by one; after any of them the base may be
// stored and a new plan made from the world as it then is.
Plan plan(const BaseTree& base, const LocalTree& local, const RemoteTree& remote, const PlanOptions& options);

}  // namespace redar::sync
