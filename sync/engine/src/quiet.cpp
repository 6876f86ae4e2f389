#include "quiet.hpp"

#include <vector>

namespace redar::sync::engine {

namespace {

bool same_kind(LocalKind local, Kind base) {
  return (local == LocalKind::folder && base == Kind::folder) || (local == LocalKind::file && base == Kind::file);
}

}  // namespace

bool sides_agree_with_base(const BaseTree& base, const LocalTree& local, const RemoteTree& remote) {
  const auto& entries = base.entries();
  if (local.entries().size() != entries.size() || remote.items().size() != entries.size()) return false;
  // The base and the local tree are both ordered by path, a folder right before what is inside it:
  // one walk side by side, with the uids of the folders above the current entry at hand. Uids are
  // unique on both sides and the counts are equal, so each entry finding its own item covers every
  // remote item.
  std::vector<const Uid*> above;
  auto l = local.entries().begin();
  for (const auto& [path, entry] : entries) {
    const LocalEntry& seen = l->second;
    if (l->first != path || !same_kind(seen.kind, entry.kind) || seen.stamp != entry.local) return false;
    ++l;
    const RemoteItem* item = remote.find(entry.uid);
    if (!item || item->kind != entry.kind || item->version != entry.remote_version) return false;
    if (entry.kind == Kind::file && item->hash != entry.hash) return false;
    if (item->name != path.leaf().str()) return false;
    const std::size_t depth = path.depth();
    above.resize(depth - 1);
    if (depth == 1 ? item->parent.has_value() : (!item->parent || !above.back() || *item->parent != *above.back()))
      return false;
    above.push_back(&entry.uid);
  }
  return true;
}

}  // namespace redar::sync::engine
