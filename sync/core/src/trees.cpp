// The trees' own invariants: the planner may rely on them.
#include "redar/sync/trees.hpp"

#include <iterator>
#include <stdexcept>
#include <vector>

namespace redar::sync {

// The check reads the member because the parameter has already been moved from.
Uid::Uid(std::string value) : value_(std::move(value)) {
  if (value_.empty()) throw std::invalid_argument("an empty uid");
}

void RemoteTree::apply(RemoteItem item, bool in_trash) {
  if (in_trash) {
    items_.erase(item.uid);
    return;
  }
  // The uid is copied first so that the key does not refer into the item being moved from.
  const Uid uid = item.uid;
  items_.insert_or_assign(uid, std::move(item));
}

const RemoteItem* RemoteTree::find(const Uid& uid) const {
  const auto it = items_.find(uid);
  return it == items_.end() ? nullptr : &it->second;
}

// Parents must be added before what they hold: a/b needs a folder entry at a already. A second
// entry at the same path throws instead of replacing the first.
void LocalTree::add(LocalEntry entry) {
  if (entry.path.is_root()) throw std::invalid_argument("the root is not an entry");
  if (entries_.contains(entry.path)) throw std::invalid_argument("two entries at " + entry.path.str());
  const Path parent = entry.path.parent();
  if (!parent.is_root()) {
    const auto* folder = find(parent);
    if (!folder || folder->kind != LocalKind::folder)
      throw std::invalid_argument("no folder holds " + entry.path.str());
  }
  const Path path = entry.path;
  entries_.emplace(path, std::move(entry));
}

const LocalEntry* LocalTree::find(const Path& path) const {
  const auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

// Both indexes lead to a path, not to a record, so a change of an entry's path, uid or local id
// needs unindex with the old record and index with the new one.
void BaseTree::index(const BaseEntry& entry) {
  by_uid_.insert_or_assign(entry.uid, entry.path);
  by_id_.insert_or_assign(entry.local.id, entry.path);
}

void BaseTree::unindex(const BaseEntry& entry) {
  by_uid_.erase(entry.uid);
  by_id_.erase(entry.local.id);
}

// An entry with the same uid at the path is let through. Callers run this before they change the
// maps, so a refusal here leaves them as they were.
void BaseTree::check_slot(const Path& path, const Uid& uid) const {
  if (path.is_root()) throw std::logic_error("the root is not an entry");
  const Path parent = path.parent();
  if (!parent.is_root()) {
    const auto* folder = find(parent);
    if (!folder || folder->kind != Kind::folder) throw std::logic_error("no synced folder holds " + path.str());
    if (folder->uid == uid) throw std::logic_error(path.str() + " would be inside itself");
  }
  const auto* taken = find(path);
  if (taken && taken->uid != uid) throw std::logic_error("another synced item is at " + path.str());
}

void BaseTree::link(BaseEntry entry, const std::optional<Uid>& replaces) {
  // The entry this one replaces, found by uid or by local identity: it moves (with what lies below
  // it) to the new path and takes the new record.
  const BaseEntry* by_uid = find(entry.uid);
  const BaseEntry* by_id = find(entry.local.id);
  if (by_uid && by_id && by_uid != by_id)
    throw std::logic_error("a link joins two synced items at " + by_uid->path.str() + " and " + by_id->path.str());
  const BaseEntry* replaced = by_uid ? by_uid : by_id;
  if (!replaced && replaces) replaced = find(*replaces);
  if (replaced) {
    // The move takes the record out of the map and inserts it again, so the pointer is stale
    // afterwards and the entry is looked up by its new path.
    if (replaced->path != entry.path) move(replaced->uid, entry.path);
    auto it = entries_.find(entry.path);
    // What lies below a folder sorts right after it, so the one next entry tells whether the
    // folder holds anything.
    const auto next = std::next(it);
    if (it->second.kind != entry.kind && next != entries_.end() && next->first.within(entry.path))
      throw std::logic_error("a folder with entries below it cannot become a file: " + entry.path.str());
    // The old keys must go before the record is overwritten: if uid A gives way to uid B here, A
    // would otherwise still lead to this path.
    unindex(it->second);
    it->second = std::move(entry);
    index(it->second);
    return;
  }
  check_slot(entry.path, entry.uid);
  index(entry);
  const Path path = entry.path;
  entries_.emplace(path, std::move(entry));
}

void BaseTree::unlink_subtree(const Path& path) {
  for (auto it = entries_.lower_bound(path); it != entries_.end() && it->first.within(path);) {
    unindex(it->second);
    it = entries_.erase(it);
  }
}

void BaseTree::move(const Uid& uid, const Path& to) {
  const auto* entry = find(uid);
  if (!entry) throw std::logic_error("no synced item " + uid.str());
  // Copied because the loop below takes the record out of the map. The uid parameter may also
  // refer into that record, as it does when link calls, so it must not be read after the loop
  // starts.
  const Path from = entry->path;
  if (from == to) return;
  if (to.within(from)) throw std::logic_error(from.str() + " cannot move into itself");
  check_slot(to, uid);
  // The whole subtree is taken out before any of it goes back, so the loop cannot meet entries it
  // has just placed. Moving a to b turns a/x into b/x.
  std::vector<BaseEntry> moved;
  for (auto it = entries_.lower_bound(from); it != entries_.end() && it->first.within(from);) {
    unindex(it->second);
    moved.push_back(std::move(it->second));
    it = entries_.erase(it);
  }
  for (auto& item : moved) {
    item.path = item.path.rebased(from, to);
    index(item);
    const Path path = item.path;
    entries_.emplace(path, std::move(item));
  }
}

const BaseEntry* BaseTree::find(const Path& path) const {
  const auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

const BaseEntry* BaseTree::find(const Uid& uid) const {
  const auto it = by_uid_.find(uid);
  return it == by_uid_.end() ? nullptr : find(it->second);
}

const BaseEntry* BaseTree::find(const FileId& id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : find(it->second);
}

std::size_t BaseTree::file_count() const {
  std::size_t count = 0;
  for (const auto& [path, entry] : entries_) count += entry.kind == Kind::file;
  return count;
}

}  // namespace redar::sync
