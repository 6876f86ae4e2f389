// Turns the final places into operations the executor runs one after the other. It follows three
// layouts as the operations would change them (the local folder, the drive, the base) and emits an
// operation only once what it needs holds in all three: its folder there, its place free, the thing
// it moves not above its new folder. Removals wait until nothing kept is left inside; two items
// trading places step one aside (under a temporary name at the top) first.
#include <map>
#include <set>
#include <stdexcept>

#include "graph.hpp"

namespace redar::sync::detail {
namespace {

constexpr NodeId kBlocked = static_cast<NodeId>(-1);

class Layout {
 public:
  bool has(NodeId id) const { return id == kRoot || at_.contains(id); }
  const Position* where(NodeId id) const {
    const auto it = at_.find(id);
    return it == at_.end() ? nullptr : &it->second;
  }
  bool free_for(NodeId parent, const Name& name, NodeId self) const {
    const auto it = slots_.find({parent, name});
    return it == slots_.end() || it->second == self;
  }
  void block(NodeId parent, const Name& name) { slots_.emplace(std::pair{parent, name}, kBlocked); }
  void place(NodeId id, const Position& pos) {
    drop(id);
    at_.insert_or_assign(id, pos);
    slots_[{pos.parent, pos.name}] = id;
    children_[pos.parent].insert(id);
  }
  void drop_subtree(NodeId id) {
    if (const auto it = children_.find(id); it != children_.end()) {
      const auto below = it->second;
      for (NodeId child : below) drop_subtree(child);
    }
    drop(id);
  }
  // Whether `id` is `ancestor` or lies below it.
  bool within(NodeId id, NodeId ancestor) const {
    for (NodeId at = id;;) {
      if (at == ancestor) return true;
      const auto* pos = where(at);
      if (!pos) return false;
      at = pos->parent;
    }
  }
  std::vector<NodeId> subtree(NodeId id) const {
    std::vector<NodeId> out{id};
    for (std::size_t i = 0; i < out.size(); ++i)
      if (const auto it = children_.find(out[i]); it != children_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
  }
  Path path(NodeId id) const {
    std::vector<Name> parts;
    for (NodeId at = id; at != kRoot;) {
      const auto& pos = at_.at(at);
      parts.push_back(pos.name);
      at = pos.parent;
    }
    return Path(std::vector<Name>(parts.rbegin(), parts.rend()));
  }

 private:
  void drop(NodeId id) {
    const auto it = at_.find(id);
    if (it == at_.end()) return;
    slots_.erase({it->second.parent, it->second.name});
    children_[it->second.parent].erase(id);
    at_.erase(it);
  }

  std::map<NodeId, Position> at_;
  std::map<std::pair<NodeId, Name>, NodeId> slots_;
  std::map<NodeId, std::set<NodeId>> children_;
};

class Orderer {
 public:
  Orderer(const Graph& graph, bool allow_removals) : nodes_(graph.nodes), removals_(allow_removals) {
    std::map<Path, NodeId> by_path;
    for (NodeId id = 1; id < nodes_.size(); ++id) {
      const Node& node = nodes_[id];
      if (node.local_pos) local_.place(id, *node.local_pos), by_path.emplace(node.local->path, id);
      if (node.remote_pos) remote_.place(id, *node.remote_pos);
      if (node.base_pos) base_.place(id, *node.base_pos);
    }
    for (const Path& path : graph.local_occupied) {
      const Path parent = path.parent();
      if (parent.is_root())
        local_.block(kRoot, path.leaf());
      else if (const auto it = by_path.find(parent); it != by_path.end())
        local_.block(it->second, path.leaf());
    }
  }

  std::vector<Operation> run() {
    for (;;) {
      bool progress = false;
      for (NodeId id = 1; id < nodes_.size(); ++id) progress |= step(id);
      if (!progress && !step_aside()) break;
    }
    for (NodeId id = 1; id < nodes_.size(); ++id) finish(id);
    return std::move(ops_);
  }

 private:
  const Node& node(NodeId id) const { return nodes_[id]; }
  bool kept(NodeId id) const { return node(id).fate == Fate::keep; }

  std::optional<RemoteParent> remote_parent(NodeId id) const {
    if (id == kRoot) return RemoteParent{};
    if (node(id).remote) return RemoteParent{node(id).remote->uid, std::nullopt};
    if (const auto it = created_.find(id); it != created_.end()) return RemoteParent{std::nullopt, it->second};
    return std::nullopt;
  }

  LocalExpectation expect_local(NodeId id) const { return {local_.path(id), node(id).local->stamp}; }

  // Whether `layout` can take `id` at `pos` now.
  static bool can_place(const Layout& layout, NodeId id, const Position& pos) {
    return layout.has(pos.parent) && layout.free_for(pos.parent, pos.name, id) && !layout.within(pos.parent, id);
  }

  bool at_final(const Layout& layout, NodeId id) const {
    const auto* pos = layout.where(id);
    return pos && *pos == *node(id).final;
  }

  std::size_t emit(Operation op) {
    ops_.push_back(std::move(op));
    return ops_.size() - 1;
  }

  bool step(NodeId id) {
    const Node& n = node(id);
    switch (n.fate) {
      case Fate::keep:
        return step_local(id) | step_remote(id) | step_base(id);
      case Fate::trash_local:
        return removals_ && trash(id, local_, true);
      case Fate::trash_remote:
        return removals_ && trash(id, remote_, false);
      case Fate::forget:
        return forget(id);
      case Fate::frozen:
        return false;
    }
    return false;
  }

  bool step_local(NodeId id) {
    const Node& n = node(id);
    const Position& final = *n.final;
    if (local_.has(id)) {
      if (at_final(local_, id) || !can_place(local_, id, final)) return false;
      if (n.remote && n.remote_pos == n.final) {
        // Follows the drive's move: the base moves along.
        if (base_.has(id) && !can_place(base_, id, final)) return false;
        const auto parent = remote_parent(final.parent);
        if (!parent) return false;
        emit(MoveLocal{expect_local(id), local_.path(final.parent).child(final.name), n.remote->uid, *parent,
                       n.remote->version, false});
        if (base_.has(id)) base_.place(id, final);
      } else {
        conflict_copy(id, local_.path(final.parent).child(final.name));
      }
      local_.place(id, final);
      return true;
    }
    if (!n.remote || !remote_.has(id)) return false;
    // Downloaded or created anew: after its conflict copy has left the place.
    for (NodeId other = 1; other < nodes_.size(); ++other)
      if (node(other).copy_of == id && !copied_.contains(other)) return false;
    if (!can_place(local_, id, final) || !can_place(base_, id, final)) return false;
    const auto parent = remote_parent(final.parent);
    if (!parent) return false;
    const Path path = local_.path(final.parent).child(final.name);
    if (n.kind == Kind::folder)
      emit(CreateLocalFolder{path, *parent, n.remote->uid, n.remote->version});
    else
      emit(DownloadNewFile{path, *parent, n.remote->uid, n.remote->version, last_change(id), n.remote->hash,
                           n.remote->size});
    local_.place(id, final);
    base_.place(id, final);
    return true;
  }

  // A file renamed to a conflict copy's name leaves its link; a folder keeps it (and what is linked
  // below it), to be relinked when it is created on the drive.
  bool unlinkable(NodeId id) const { return node(id).kind == Kind::file && node(id).base && base_.has(id); }

  bool step_remote(NodeId id) {
    const Node& n = node(id);
    const Position& final = *n.final;
    if (remote_.has(id) && n.remote) {
      if (at_final(remote_, id) || !can_place(remote_, id, final)) return false;
      if (base_.has(id) && !can_place(base_, id, final)) return false;
      const auto parent = remote_parent(final.parent);
      if (!parent) return false;
      remote_change(id,
                    emit(MoveRemote{n.remote->uid, n.remote->version, last_change(id), *parent, final.name, false}));
      remote_.place(id, final);
      if (base_.has(id)) base_.place(id, final);
      return true;
    }
    if (!n.local || !at_final(local_, id) || remote_.has(id)) return false;
    if (!can_place(remote_, id, final) || !can_place(base_, id, final)) return false;
    const auto parent = remote_parent(final.parent);
    if (!parent) return false;
    // Recreated on the drive for a synced item (an edit beat the removal there): its link is replaced.
    std::optional<Uid> replaces;
    if (n.base && base_.has(id)) replaces = n.base->uid;
    const std::size_t index = n.kind == Kind::folder
                                  ? emit(CreateRemoteFolder{expect_local(id), *parent, final.name, replaces})
                                  : emit(UploadNewFile{expect_local(id), n.local->hash, *parent, final.name, replaces});
    created_.emplace(id, index);
    remote_.place(id, final);
    base_.place(id, final);
    return true;
  }

  // Both sides hold it at its final place; the base learns the place (or the item) if it lacks it.
  bool step_base(NodeId id) {
    const Node& n = node(id);
    if (!n.local || !n.remote || !at_final(local_, id) || !at_final(remote_, id) || at_final(base_, id)) return false;
    if (!can_place(base_, id, *n.final)) return false;
    const auto parent = remote_parent(n.final->parent);
    if (!parent) return false;
    if (n.base)  // only the place: contents and stamps are the content step's
      emit(RecordSynced{n.base->uid, *parent, n.final->name, n.kind, n.base->hash, std::nullopt, n.base->local});
    else
      emit(RecordSynced{n.remote->uid, *parent, n.final->name, n.kind, n.remote->hash, n.remote->version,
                        n.local->stamp});
    base_.place(id, *n.final);
    return true;
  }

  bool holds_kept(const Layout& layout, NodeId id) const {
    for (NodeId below : layout.subtree(id))
      if (below != id && (kept(below) || node(below).fate == Fate::frozen)) return true;
    return false;
  }

  // A kept item whose link stays: held by both sides. A kept item one side lacks is created there
  // anew with a link of its own, so losing its old link loses nothing.
  bool linked_both_ways(NodeId id) const { return kept(id) && node(id).local && node(id).remote; }

  // Whether one trash operation on `side` may take `id` with what is inside it there: nothing kept
  // is inside it, no link that stays is among the base entries it unlinks, and those base entries
  // are gone from that side or go along, so that the side and the base lose the same items.
  bool trash_ready(const Layout& side, NodeId id) const {
    if (!side.has(id)) return false;
    for (NodeId below : side.subtree(id)) {
      if (below != id && (kept(below) || node(below).fate == Fate::frozen)) return false;
      if (!base_.has(below)) continue;
      for (NodeId synced : base_.subtree(below))
        if (linked_both_ways(synced) || node(synced).fate == Fate::frozen ||
            (side.has(synced) && !side.within(synced, id)))
          return false;
    }
    return true;
  }

  bool trash(NodeId id, Layout& side, bool local) {
    if (!trash_ready(side, id)) return false;
    // The topmost removal takes what is inside along: one operation for a whole folder.
    const NodeId parent = side.where(id)->parent;
    if (parent != kRoot && node(parent).fate == node(id).fate && trash_ready(side, parent)) return false;
    const Node& n = node(id);
    std::vector<Uid> unlinks;
    const auto taken = side.subtree(id);
    for (NodeId below : taken)
      if (base_.has(below)) unlinks.push_back(node(below).base->uid);
    if (local)
      emit(TrashLocal{expect_local(id), unlinks});
    else
      emit(TrashRemote{n.remote->uid, n.remote->version, last_change(id), n.base->path, unlinks});
    for (NodeId below : taken) base_.drop_subtree(below);
    side.drop_subtree(id);
    return true;
  }

  // Whether forgetting `id` in the base would take a link that stays along (a one-sided item's link
  // may go: it is created anew on the other side).
  bool keeps_links_below(NodeId id) const {
    for (NodeId below : base_.subtree(id))
      if (below != id && (linked_both_ways(below) || node(below).fate == Fate::frozen)) return true;
    return false;
  }

  bool forget(NodeId id) {
    const Node& n = node(id);
    if (!n.base || !base_.has(id) || keeps_links_below(id)) return false;
    const NodeId parent = base_.where(id)->parent;
    if (parent != kRoot && node(parent).fate == Fate::forget && !keeps_links_below(parent)) return false;
    emit(ForgetSynced{n.base->uid, n.base->path});
    base_.drop_subtree(id);
    return true;
  }

  // Renames a local item to a conflict copy's name (or aside): whatever it was synced with is no
  // longer linked to it, the first time.
  void conflict_copy(NodeId id, const Path& to) {
    std::optional<Uid> unlinks;
    const NodeId linked = node(id).copy_of ? *node(id).copy_of : id;
    if (!copied_.contains(id) && unlinkable(linked)) unlinks = node(linked).base->uid, base_.drop_subtree(linked);
    emit(MakeConflictCopy{expect_local(id), to, unlinks});
    copied_.insert(id);
  }

  // Whether a folder above `id` on that side waits to go to that side's trash (for `id` to leave it).
  bool inside_removal(const Layout& side, NodeId id, bool local) const {
    const Fate removal = local ? Fate::trash_local : Fate::trash_remote;
    for (const Position* at = side.where(id); at && at->parent != kRoot; at = side.where(at->parent))
      if (node(at->parent).fate == removal) return true;
    return false;
  }

  // The places that items not yet at their final place in `layout` are to take.
  std::set<std::pair<NodeId, Name>> wanted_places(const Layout& layout) const {
    std::set<std::pair<NodeId, Name>> wanted;
    for (NodeId id = 1; id < nodes_.size(); ++id)
      if (kept(id) && !at_final(layout, id)) wanted.insert({node(id).final->parent, node(id).final->name});
    return wanted;
  }

  // Nothing moves although moves are left: one of them steps aside to a free name at the top, so
  // that the others can take its place (or move out from below it).
  bool step_aside() {
    for (const bool local : {true, false}) {
      Layout& side = local ? local_ : remote_;
      const auto wanted = wanted_places(side);
      for (NodeId id = 1; id < nodes_.size(); ++id) {
        const Node& n = node(id);
        const Position* at = side.where(id);
        if (!kept(id) || !at || at_final(side, id)) continue;
        // (A held pass removes nothing: then nothing steps out of a folder that stays.)
        if (!wanted.contains({at->parent, at->name}) && !(removals_ && inside_removal(side, id, local))) continue;
        if (!stepped_.insert({id, local}).second) continue;
        const Name name = aside_name(n.final->name);
        const Position aside{kRoot, name};
        if (local && n.remote) {
          emit(MoveLocal{expect_local(id), Path().child(name), n.remote->uid, RemoteParent{}, n.remote->version, true});
        } else if (local) {
          conflict_copy(id, Path().child(name));  // not the drive's item here: a copy, a new item
        } else if (n.remote) {
          remote_change(
              id, emit(MoveRemote{n.remote->uid, n.remote->version, last_change(id), RemoteParent{}, name, true}));
        } else {
          continue;
        }
        side.place(id, aside);
        if (n.remote && base_.has(id)) base_.place(id, aside);
        return true;
      }
    }
    // A stale link in the way: an item held by one side only is created anew on the other, so its
    // old link may go first when its place in the base is wanted (and nothing is linked below it).
    const auto wanted = wanted_places(base_);
    for (NodeId id = 1; id < nodes_.size(); ++id) {
      const Node& n = node(id);
      const Position* at = base_.where(id);
      if (!kept(id) || !at || at_final(base_, id) || (n.local && n.remote) || base_.subtree(id).size() != 1) continue;
      if (!wanted.contains({at->parent, at->name})) continue;
      emit(ForgetSynced{n.base->uid, n.base->path});
      base_.drop_subtree(id);
      return true;
    }
    return false;
  }

  Name aside_name(const Name& name) const {
    for (int k = 1;; ++k) {
      const std::string suffix = "~" + std::to_string(k);
      std::string text = name.str().substr(0, kMaxNameBytes - suffix.size());
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
      const Name candidate = Name::of(text + suffix);
      bool taken = !local_.free_for(kRoot, candidate, kBlocked) || !remote_.free_for(kRoot, candidate, kBlocked) ||
                   !base_.free_for(kRoot, candidate, kBlocked);
      for (const Node& other : nodes_)
        if (other.final && other.final->parent == kRoot && other.final->name == candidate) taken = true;
      if (!taken) return candidate;
    }
  }

  // After the places: content one way or the other, and what the base must learn of both sides.
  void finish(NodeId id) {
    const Node& n = node(id);
    if (!kept(id) || !n.base || !n.local || !n.remote) return;
    if (!at_final(local_, id) || !at_final(remote_, id) || !at_final(base_, id)) return;
    const BaseEntry& base = *n.base;
    bool content = false;
    if (n.local_changed && !n.remote_changed) {
      remote_change(id,
                    emit(UploadContent{expect_local(id), n.local->hash, base.uid, n.remote->version, last_change(id)}));
      content = true;
    } else if (n.remote_changed && !n.local_changed) {
      emit(DownloadContent{expect_local(id), base.uid, n.remote->version, last_change(id), n.remote->hash,
                           n.remote->size});
      content = true;
    }
    if (content) return;
    const bool version_known = changed_.contains(id) || moved_locally(id);
    const bool stale = n.local->stamp != base.local || (n.kind == Kind::file && n.remote->hash != base.hash) ||
                       (!version_known && n.remote->version != base.remote_version);
    if (!stale) return;
    const auto parent = remote_parent(n.final->parent);
    if (!parent) return;
    emit(RecordSynced{base.uid, *parent, n.final->name, n.kind, n.kind == Kind::file ? n.remote->hash : "",
                      changed_.contains(id) ? std::nullopt : std::optional(n.remote->version), n.local->stamp});
  }

  bool moved_locally(NodeId id) const { return node(id).local_pos != node(id).final; }

  std::optional<std::size_t> last_change(NodeId id) const {
    const auto it = changed_.find(id);
    return it == changed_.end() ? std::nullopt : std::optional(it->second);
  }
  void remote_change(NodeId id, std::size_t index) { changed_.insert_or_assign(id, index); }

  const std::vector<Node>& nodes_;
  const bool removals_;
  Layout local_, remote_, base_;
  std::vector<Operation> ops_;
  std::map<NodeId, std::size_t> created_;  // remote items this plan creates: the operation's index
  std::map<NodeId, std::size_t> changed_;  // the last operation of this plan that changed the remote item
  std::set<NodeId> copied_;
  std::set<std::pair<NodeId, bool>> stepped_;
};

}  // namespace

std::vector<Operation> order_operations(const Graph& graph, bool allow_removals) {
  return Orderer(graph, allow_removals).run();
}

}  // namespace redar::sync::detail
