// The part of the synced base one operation may change, so that the journal rewrites those rows
// only and not the whole base.
#pragma once

#include <optional>
#include <vector>

#include "redar/sync/operations.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync {

struct BaseChange {
  // Every place the operation may leave an entry at or take one from, with what lies below it.
  std::vector<Path> roots;
  // The uids of the entries at or below those places before the operation.
  std::vector<Uid> before;
};

// Called with the base as it is before `record_outcome(base, op, outcome, created)`: the places
// named by the operation (its paths, where its uids, local identities and destination folders are),
// by the outcome (the identity of a written local entry, a new uid) and what lies below them.
BaseChange capture_change(const BaseTree& base, const Operation& op, const Outcome& outcome,
                          const std::vector<std::optional<Uid>>& created);

}  // namespace redar::sync
