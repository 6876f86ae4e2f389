// The planner's working picture: one node per item, whichever sides hold it, with where each side
// and the base put it and where it ends up.
#pragma once

#include <optional>
#include <vector>

#include "redar/sync/operations.hpp"
#include "redar/sync/planner.hpp"

namespace redar::sync::detail {

using NodeId = std::size_t;
inline constexpr NodeId kRoot = 0;

struct Position {
  NodeId parent = kRoot;
  Name name;
  bool operator==(const Position&) const = default;
};

enum class Fate {
  keep,          // present at `final` on both sides once the plan ran
  trash_local,   // removed on the drive, unchanged here: to the desktop's trash
  trash_remote,  // removed here, unchanged on the drive: to the drive's trash
  forget,        // removed on both sides
  frozen,        // skipped (an unfit name below or at it): left as it is
};

struct Node {
  Kind kind = Kind::file;
  const BaseEntry* base = nullptr;
  const LocalEntry* local = nullptr;
  const RemoteItem* remote = nullptr;
  std::optional<Position> base_pos, local_pos, remote_pos;
  bool local_changed = false;   // the local content differs from the base's
  bool remote_changed = false;  // the remote content differs from the base's
  Fate fate = Fate::keep;
  std::optional<Position> final;
  // The node's local file is the conflict copy of this node's remote one (split off in merging).
  std::optional<NodeId> copy_of;
};

struct Graph {
  std::vector<Node> nodes;  // nodes[kRoot] is the folder itself
  std::vector<Skipped> skipped;
  std::vector<Path> local_occupied;  // local entries no node stands for (skipped): never overwritten
};

// Change detection: a node for every base entry, matched to its local entry (identity first, then
// path) and its remote item (uid), and for every new item on either side.
Graph detect_changes(const BaseTree& base, const LocalTree& local, const RemoteTree& remote);

// Decides each node's fate and final place: conflicts, the winner of two moves, cycles, name clashes,
// folders kept around what is kept inside them.
void merge(Graph& graph, const PlanOptions& options);

// The operations that take both sides to the final places, in an order each can run in.
std::vector<Operation> order_operations(const Graph& graph, bool allow_removals);

}  // namespace redar::sync::detail
