// Where every item ends up. The rules, in the order they apply:
// - new on both sides at one place: one folder, or one file when the contents are equal;
// - a file both sides changed to different contents: the drive's keeps the name, the local one
//   becomes a conflict copy beside it;
// - an edit beats a removal on the other side; an unedited item removed on one side is removed on
//   the other (a move is no edit);
// - moved on both sides to different places: the drive's move wins, since other devices may
//   already follow it; a cycle made of moves on both sides is undone the drive's way;
// - a folder that holds anything kept is kept (recreated where it was removed);
// - two items at one place: the one the drive holds there keeps it, the other goes back to where
//   the drive has it or, when new, takes a conflict copy's name.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "graph.hpp"
#include "redar/sync/conflict_name.hpp"

namespace redar::sync::detail {
namespace {

bool is_new_local(const Node& node) {
  return !node.base && node.local && !node.remote && node.fate == Fate::keep && !node.copy_of;
}
bool is_new_remote(const Node& node) {
  return !node.base && node.remote && !node.local && node.fate == Fate::keep;
}

// New on both sides at the same place: folders join, files join when their contents are equal.
void join_new_pairs(Graph& graph) {
  auto& nodes = graph.nodes;
  for (;;) {
    std::map<std::pair<NodeId, Name>, NodeId> remote_new;
    for (NodeId id = 1; id < nodes.size(); ++id)
      if (is_new_remote(nodes[id]))
        remote_new.emplace(std::pair{nodes[id].remote_pos->parent, nodes[id].remote_pos->name}, id);
    std::map<NodeId, NodeId> joined;  // local node -> the remote node it joins
    for (NodeId id = 1; id < nodes.size(); ++id) {
      Node& node = nodes[id];
      if (!is_new_local(node)) continue;
      const auto it = remote_new.find({node.local_pos->parent, node.local_pos->name});
      if (it == remote_new.end()) continue;
      Node& other = nodes[it->second];
      const bool same = node.kind == other.kind &&
                        (node.kind == Kind::folder || (node.local->hash && *node.local->hash == other.remote->hash));
      if (!same) continue;  // the clash rule gives the local one a conflict copy's name
      other.local = node.local;
      other.local_pos = node.local_pos;
      node.local = nullptr;
      node.local_pos.reset();
      node.fate = Fate::forget;  // nothing of it is left: the joined node stands for both
      joined.emplace(id, it->second);
    }
    if (joined.empty()) return;
    for (Node& node : nodes)
      if (node.local_pos)
        if (const auto it = joined.find(node.local_pos->parent); it != joined.end())
          node.local_pos->parent = it->second;
  }
}

void decide(Graph& graph) {
  auto& nodes = graph.nodes;
  const std::size_t count = nodes.size();
  for (NodeId id = 1; id < count; ++id) {
    Node& node = nodes[id];
    if (node.fate != Fate::keep) continue;
    if (!node.base) {
      node.final = node.local ? node.local_pos : node.remote_pos;
      continue;
    }
    if (node.local && node.remote) {
      node.final = *node.remote_pos != *node.base_pos ? node.remote_pos : node.local_pos;
      const bool equal = node.local->hash && *node.local->hash == node.remote->hash;
      if (node.local_changed && node.remote_changed && !equal) {
        // The local content moves to a node of its own at the same place, where the clash rule
        // names it as a conflict copy; this node keeps the drive's content and is downloaded anew.
        Node copy;
        copy.kind = Kind::file;
        copy.local = node.local;
        copy.local_pos = node.local_pos;
        copy.final = node.final;
        copy.copy_of = id;
        node.local = nullptr;
        node.local_pos.reset();
        node.local_changed = false;
        nodes.push_back(std::move(copy));
      }
    } else if (node.remote) {
      node.fate = node.remote_changed ? Fate::keep : Fate::trash_remote;
      if (node.fate == Fate::keep) node.final = node.remote_pos;
    } else if (node.local) {
      node.fate = node.local_changed ? Fate::keep : Fate::trash_local;
      if (node.fate == Fate::keep) node.final = node.local_pos;
    } else {
      node.fate = Fate::forget;
    }
  }
}

// A removed folder that still holds something kept is kept where its remaining side has it.
bool keep_folders_around_kept(Graph& graph) {
  auto& nodes = graph.nodes;
  bool changed = false;
  for (NodeId id = 1; id < nodes.size(); ++id) {
    if (nodes[id].fate != Fate::keep) continue;
    // A walk longer than the nodes is a cycle: break_cycles deals with it.
    std::size_t steps = 0;
    for (NodeId up = nodes[id].final->parent; up != kRoot && ++steps <= nodes.size();) {
      Node& folder = nodes[up];
      if (folder.fate == Fate::trash_local || folder.fate == Fate::trash_remote) {
        folder.final = folder.fate == Fate::trash_local ? folder.local_pos : folder.remote_pos;
        folder.fate = Fate::keep;
        changed = true;
      }
      if (folder.fate != Fate::keep) break;  // frozen: it stays as it is
      up = folder.final->parent;
    }
  }
  return changed;
}

// A chain of final places that leads back to itself is cut where a local move made it: that item
// stays where the drive has it. The drive's own places form a tree, so this always ends.
bool break_cycles(Graph& graph) {
  auto& nodes = graph.nodes;
  std::vector<int> state(nodes.size(), 0);  // 0 unknown, 1 on the current walk, 2 reaches the root
  bool changed = false;
  for (NodeId start = 1; start < nodes.size(); ++start) {
    std::vector<NodeId> walk;
    NodeId at = start;
    while (at != kRoot && state[at] == 0 && nodes[at].fate == Fate::keep) {
      state[at] = 1;
      walk.push_back(at);
      at = nodes[at].final->parent;
    }
    if (at != kRoot && state[at] == 1) {
      for (auto it = std::find(walk.begin(), walk.end(), at); it != walk.end(); ++it) {
        Node& node = nodes[*it];
        if (node.remote_pos && node.final != node.remote_pos) {
          node.final = node.remote_pos;
          changed = true;
          break;
        }
      }
      if (!changed) throw std::logic_error("a cycle of the drive's own places");
    }
    for (NodeId id : walk) state[id] = changed ? 0 : 2;
    if (changed) return true;
  }
  return false;
}

bool resolve_clashes(Graph& graph, const ConflictTime& now) {
  auto& nodes = graph.nodes;
  using Slot = std::pair<NodeId, Name>;
  std::map<Slot, std::vector<NodeId>> holders;
  std::set<Slot> fixed;  // what frozen items hold on either side
  for (NodeId id = 1; id < nodes.size(); ++id) {
    const Node& node = nodes[id];
    if (node.fate == Fate::keep) holders[{node.final->parent, node.final->name}].push_back(id);
    if (node.fate == Fate::frozen) {
      if (node.local_pos) fixed.insert({node.local_pos->parent, node.local_pos->name});
      if (node.remote_pos) fixed.insert({node.remote_pos->parent, node.remote_pos->name});
    }
  }
  const auto taken = [&](const Slot& slot) { return holders.contains(slot) || fixed.contains(slot); };
  bool changed = false;
  for (auto& [slot, ids] : holders) {
    if (ids.size() < 2 && !fixed.contains(slot)) continue;
    std::optional<NodeId> winner;
    if (!fixed.contains(slot))
      for (NodeId id : ids)
        if (nodes[id].remote_pos == nodes[id].final) winner = id;
    if (!winner && !fixed.contains(slot)) winner = ids.front();
    for (NodeId id : ids) {
      if (id == winner) continue;
      Node& node = nodes[id];
      changed = true;
      if (node.remote_pos && node.remote_pos != node.final) {
        node.final = node.remote_pos;
        continue;
      }
      const bool folder = node.kind == Kind::folder;
      for (int attempt = 1;; ++attempt) {
        Name name = conflict_name(slot.second, folder, now, attempt);
        if (!taken({slot.first, name})) {
          node.final->name = name;
          break;
        }
      }
    }
    if (changed) return true;  // the places moved: gather them again
  }
  return false;
}

}  // namespace

void merge(Graph& graph, const PlanOptions& options) {
  join_new_pairs(graph);
  decide(graph);
  for (int round = 0;; ++round) {
    if (round > 10000) throw std::logic_error("the final places do not settle");
    if (keep_folders_around_kept(graph)) continue;
    if (break_cycles(graph)) continue;
    if (resolve_clashes(graph, options.now)) continue;
    break;
  }
}

}  // namespace redar::sync::detail
