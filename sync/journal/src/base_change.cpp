#include "redar/sync/base_change.hpp"

#include <algorithm>
#include <set>

namespace redar::sync {

namespace {

// Gathers the places an operation names, as paths of the base before it runs.
class Places {
 public:
  Places(const BaseTree& base, const std::vector<std::optional<Uid>>& created) : base_(base), created_(created) {}

  void path(const Path& p) { roots_.insert(p); }
  void uid(const Uid& u) {
    if (const auto* e = base_.find(u)) roots_.insert(e->path);
  }
  void uids(const std::vector<Uid>& list) {
    for (const auto& u : list) uid(u);
  }
  void identity(const FileId& id) {
    if (const auto* e = base_.find(id)) roots_.insert(e->path);
  }
  void local(const LocalExpectation& l) {
    path(l.path);
    identity(l.stamp.id);
  }
  // Where an item put into `parent` under `name` lands in the base. A parent the base does not
  // hold links nothing there, so it names no place.
  void destination(const RemoteParent& parent, const Name& name) {
    std::optional<Uid> folder = parent.uid;
    if (parent.created_by && *parent.created_by < created_.size()) folder = created_[*parent.created_by];
    if (!folder) {
      if (parent.is_root()) path(Path().child(name));
      return;
    }
    if (const auto* e = base_.find(*folder)) path(e->path.child(name));
  }

  void leaf_destination(const RemoteParent& parent, const Path& local) {
    if (!local.is_root()) destination(parent, local.leaf());
  }

  void operator()(const CreateRemoteFolder& op) {
    local(op.local), destination(op.parent, op.name), maybe(op.replaces);
  }
  void operator()(const UploadNewFile& op) { local(op.local), destination(op.parent, op.name), maybe(op.replaces); }
  void operator()(const UploadContent& op) { local(op.local), uid(op.uid); }
  void operator()(const MoveRemote& op) { uid(op.uid), destination(op.parent, op.name); }
  void operator()(const TrashRemote& op) { uid(op.uid), path(op.path), uids(op.unlinks); }
  // A new local entry is linked where its drive item is, under the leaf of its local path.
  void operator()(const CreateLocalFolder& op) { path(op.path), uid(op.uid), leaf_destination(op.parent, op.path); }
  void operator()(const DownloadNewFile& op) { path(op.path), uid(op.uid), leaf_destination(op.parent, op.path); }
  void operator()(const DownloadContent& op) { local(op.local), uid(op.uid); }
  void operator()(const MoveLocal& op) {
    local(op.local), path(op.to), uid(op.uid), leaf_destination(op.parent, op.to);
  }
  void operator()(const TrashLocal& op) { local(op.local), uids(op.unlinks); }
  void operator()(const MakeConflictCopy& op) { local(op.local), path(op.to), maybe(op.unlinks); }
  void operator()(const RecordSynced& op) { uid(op.uid), destination(op.parent, op.name), identity(op.local.id); }
  void operator()(const ForgetSynced& op) { uid(op.uid), path(op.path); }

  void maybe(const std::optional<Uid>& u) {
    if (u) uid(*u);
  }

  // The outermost places only: a place below another is already covered by it.
  std::vector<Path> roots() const {
    std::vector<Path> out;
    for (const auto& p : roots_)
      if (out.empty() || !p.within(out.back())) out.push_back(p);
    return out;
  }

 private:
  const BaseTree& base_;
  const std::vector<std::optional<Uid>>& created_;
  std::set<Path> roots_;
};

}  // namespace

BaseChange capture_change(const BaseTree& base, const Operation& op, const Outcome& outcome,
                          const std::vector<std::optional<Uid>>& created) {
  Places places(base, created);
  std::visit(places, op);
  if (outcome.local) places.identity(outcome.local->id);
  if (outcome.uid) places.uid(*outcome.uid);

  BaseChange change;
  change.roots = places.roots();
  for (const auto& root : change.roots) {
    // Entries are ordered by path, and a path's descendants follow it before any path that is not
    // below it.
    for (auto it = base.entries().lower_bound(root); it != base.entries().end() && it->first.within(root); ++it)
      change.before.push_back(it->second.uid);
  }
  return change;
}

}  // namespace redar::sync
