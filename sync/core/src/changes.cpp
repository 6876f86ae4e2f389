// Change detection: which local entry and which remote item each base entry is now, and what is new.
// Local entries are matched by identity first, so a rename or a move stays one, then by path (a file
// an editor replaced by a new one); remote items by uid.
#include <map>
#include <set>

#include "graph.hpp"

namespace redar::sync::detail {
namespace {

Kind kind_of(LocalKind kind) {
  return kind == LocalKind::folder ? Kind::folder : Kind::file;
}

struct Detector {
  const BaseTree& base;
  const LocalTree& local;
  const RemoteTree& remote;
  Graph graph;

  std::map<Uid, const RemoteItem*> live_remote;
  std::set<Uid> frozen_remote;  // below or at a name no local file system can hold
  std::map<FileId, const LocalEntry*> live_by_id;
  std::set<Path> excluded_local;  // skipped, reserved, or below one
  std::set<FileId> excluded_ids;
  std::map<Path, NodeId> by_local_path, by_base_path;
  std::map<Uid, NodeId> by_uid;
  std::set<const LocalEntry*> claimed;

  NodeId add(Node node) {
    graph.nodes.push_back(std::move(node));
    return graph.nodes.size() - 1;
  }

  void scan_remote() {
    std::map<std::optional<Uid>, std::vector<const RemoteItem*>> children;
    for (const auto& [uid, item] : remote.items()) children[item.parent].push_back(&item);
    struct Step {
      std::optional<Uid> folder;
      std::string path;
      bool frozen;
    };
    std::vector<Step> stack{{std::nullopt, "", false}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const auto it = children.find(step.folder);
      if (it == children.end()) continue;
      for (const RemoteItem* item : it->second) {
        const std::string path = step.path.empty() ? item->name : step.path + "/" + item->name;
        bool frozen = step.frozen;
        if (!frozen && is_reserved(item->name)) continue;  // not ours to sync, nor to remove
        if (!frozen && !Name::parse(item->name)) {
          graph.skipped.push_back({Skipped::Side::remote, path, SkipReason::unfit_for_file_system});
          frozen = true;
        }
        if (frozen)
          frozen_remote.insert(item->uid);
        else
          live_remote.emplace(item->uid, item);
        if (item->kind == Kind::folder) stack.push_back({item->uid, path, frozen});
      }
    }
  }

  void scan_local() {
    for (const auto& [path, entry] : local.entries()) {
      if (excluded_local.contains(path.parent())) {
        excluded_local.insert(path);
        excluded_ids.insert(entry.stamp.id);
        continue;
      }
      std::optional<SkipReason> reason;
      if (entry.kind == LocalKind::symlink) reason = SkipReason::symlink;
      if (entry.kind == LocalKind::special) reason = SkipReason::special_file;
      if (!reason && !service_accepts(path.leaf())) reason = SkipReason::reserved_by_service;
      if (reason || is_reserved(path.leaf().str())) {
        if (reason) graph.skipped.push_back({Skipped::Side::local, path.str(), *reason});
        excluded_local.insert(path);
        excluded_ids.insert(entry.stamp.id);
        graph.local_occupied.push_back(path);
        continue;
      }
      live_by_id.emplace(entry.stamp.id, &entry);
    }
  }

  void add_base_nodes() {
    for (const auto& [path, entry] : base.entries()) {
      Node node;
      node.kind = entry.kind;
      node.base = &entry;
      if (const auto it = live_remote.find(entry.uid); it != live_remote.end()) node.remote = it->second;
      // Renamed to an unfit name on either side: neither removed nor followed.
      if (frozen_remote.contains(entry.uid) || excluded_ids.contains(entry.local.id)) node.fate = Fate::frozen;
      if (const auto it = live_by_id.find(entry.local.id);
          it != live_by_id.end() && kind_of(it->second->kind) == entry.kind) {
        node.local = it->second;
        claimed.insert(node.local);
      }
      const NodeId id = add(std::move(node));
      by_base_path.emplace(path, id);
      by_uid.emplace(entry.uid, id);
    }
    // A base entry whose identity is gone may be the new file at its path (an editor's save by
    // replacing), or an excluded entry whose identity it kept: then it is left alone.
    for (const auto& [path, id] : by_base_path) {
      Node& node = graph.nodes[id];
      if (node.local) continue;
      if (excluded_local.contains(path) && local.find(path)) node.fate = Fate::frozen;
      const auto* at_path = local.find(path);
      if (!at_path || excluded_local.contains(path) || claimed.contains(at_path) || kind_of(at_path->kind) != node.kind)
        continue;
      if (base.find(at_path->stamp.id)) continue;  // another synced item's identity: that one moved here
      node.local = at_path;
      claimed.insert(at_path);
    }
    for (const auto& [path, id] : by_base_path) {
      Node& node = graph.nodes[id];
      if (!path.parent().is_root() && graph.nodes[by_base_path.at(path.parent())].fate == Fate::frozen)
        node.fate = Fate::frozen;
      if (node.local) by_local_path.emplace(node.local->path, id);
      const BaseEntry& entry = *node.base;
      if (node.kind != Kind::file) continue;
      node.local_changed =
          node.local && node.local->stamp != entry.local && (!node.local->hash || *node.local->hash != entry.hash);
      node.remote_changed = node.remote && node.remote->hash != entry.hash;
    }
  }

  void add_new_nodes() {
    for (const auto& [path, entry] : local.entries()) {
      if (excluded_local.contains(path) || claimed.contains(&entry)) continue;
      Node node;
      node.kind = kind_of(entry.kind);
      node.local = &entry;
      by_local_path.emplace(path, add(std::move(node)));
    }
    for (const auto& [uid, item] : live_remote) {
      if (by_uid.contains(uid)) continue;
      Node node;
      node.kind = item->kind;
      node.remote = item;
      by_uid.emplace(uid, add(std::move(node)));
    }
  }

  void place_nodes() {
    for (Node& node : graph.nodes) {
      if (node.base)
        node.base_pos = Position{node.base->path.parent().is_root() ? kRoot : by_base_path.at(node.base->path.parent()),
                                 node.base->path.leaf()};
      if (node.local)
        node.local_pos =
            Position{node.local->path.parent().is_root() ? kRoot : by_local_path.at(node.local->path.parent()),
                     node.local->path.leaf()};
      if (node.remote)
        node.remote_pos =
            Position{node.remote->parent ? by_uid.at(*node.remote->parent) : kRoot, Name::of(node.remote->name)};
    }
    // What is new inside a frozen folder is left alone as well.
    for (bool changed = true; changed;) {
      changed = false;
      for (Node& node : graph.nodes) {
        if (node.base || node.fate == Fate::frozen) continue;
        const auto& pos = node.local ? node.local_pos : node.remote_pos;
        if (pos && graph.nodes[pos->parent].fate == Fate::frozen) node.fate = Fate::frozen, changed = true;
      }
    }
  }
};

}  // namespace

Graph detect_changes(const BaseTree& base, const LocalTree& local, const RemoteTree& remote) {
  Detector detector{base, local, remote, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  Node root;
  root.kind = Kind::folder;
  detector.graph.nodes.push_back(root);
  detector.scan_remote();
  detector.scan_local();
  detector.add_base_nodes();
  detector.add_new_nodes();
  detector.place_nodes();
  return std::move(detector.graph);
}

}  // namespace redar::sync::detail
