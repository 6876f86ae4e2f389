// The in-memory world the planner's tests run plans against.
#include "model_world.hpp"

#include <stdexcept>

namespace redar::sync::testing {
namespace {

std::string child_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// Size and mtime count only for files: "abc" written at clock 1001 gives {id, 3, 1001}, while a
// folder gives {id, 0, 0}, so changes among its children leave its stamp alone.
LocalStamp stamp_of(const ModelLocal& entry) {
  const bool file = entry.kind == LocalKind::file;
  return {entry.id, file ? entry.content.size() : 0, file ? entry.mtime : 0};
}

}  // namespace

// ---- Setting up

void World::synced_folder(const std::string& text) {
  const Path path = Path::of(text);
  // The parent must already be on the drive or remote_folder() throws, so nested folders are set
  // up from the outside in.
  const auto parent = remote_folder(path.parent());
  const Uid uid = fresh_uid();
  drive.emplace(uid, ModelItem{parent, path.leaf().str(), Kind::folder, 1, "", false});
  const FileId id = fresh_id();
  fs[path] = ModelLocal{LocalKind::folder, id, "", 0};
  base.link({uid, path, Kind::folder, "", 1, {id, 0, 0}});
}

void World::synced_file(const std::string& text, const std::string& content) {
  const Path path = Path::of(text);
  const auto parent = remote_folder(path.parent());
  const Uid uid = fresh_uid();
  drive.emplace(uid, ModelItem{parent, path.leaf().str(), Kind::file, 1, content, false});
  const FileId id = fresh_id();
  fs[path] = ModelLocal{LocalKind::file, id, content, ++clock};
  // The content stands in for its own hash. The version and stamp linked here equal those just put
  // in the drive and in fs, so the item starts out unchanged on both sides.
  base.link({uid, path, Kind::file, content, 1, stamp_of(fs[path])});
}

// ---- Local changes

void World::local_write(const std::string& text, const std::string& content) {
  const Path path = Path::of(text);
  auto it = fs.find(path);
  if (it == fs.end()) {
    fs[path] = ModelLocal{LocalKind::file, fresh_id(), content, ++clock};
    return;
  }
  // An edit in place keeps the id and moves the mtime, so scan() still finds the base entry by id
  // but sees a different stamp.
  it->second.content = content;
  it->second.mtime = ++clock;
}

void World::local_replace(const std::string& text, const std::string& content) {
  // The fresh id makes this a different file at the same path; scan() finds no base entry for it
  // and reports a hash.
  fs[Path::of(text)] = ModelLocal{LocalKind::file, fresh_id(), content, ++clock};
}

void World::local_touch(const std::string& text) {
  fs.at(Path::of(text)).mtime = ++clock;
}

void World::local_mkdir(const std::string& text) {
  fs[Path::of(text)] = ModelLocal{LocalKind::folder, fresh_id(), "", 0};
}

void World::local_move(const std::string& from, const std::string& to) {
  move_local_subtree(Path::of(from), Path::of(to));
}

// Moves an entry and all below it, keeping ids, contents and mtimes: a and a/x moved to b become b
// and b/x. The entries are taken out before they are put back, so the loop never meets one it has
// just moved. An entry already at a target path is overwritten; move_local() in run() checks for
// that first.
void World::move_local_subtree(const Path& from, const Path& to) {
  std::vector<std::pair<Path, ModelLocal>> moved;
  // Relies on the order of Path keeping a folder and its descendants next to each other, since the
  // loop stops at the first path outside the subtree.
  for (auto it = fs.lower_bound(from); it != fs.end() && it->first.within(from);) {
    moved.emplace_back(it->first.rebased(from, to), it->second);
    it = fs.erase(it);
  }
  for (auto& [path, entry] : moved) fs[path] = entry;
}

void World::local_remove(const std::string& text) {
  const Path path = Path::of(text);
  for (auto it = fs.lower_bound(path); it != fs.end() && it->first.within(path);) it = fs.erase(it);
}

void World::local_special(const std::string& text, LocalKind kind) {
  fs[Path::of(text)] = ModelLocal{kind, fresh_id(), "", 0};
}

// ---- Remote changes

std::optional<Uid> World::remote_folder(const Path& path) const {
  // The root has no item of its own, so nullopt means the root here, whereas from uid_at() it
  // means not found.
  if (path.is_root()) return std::nullopt;
  const auto uid = uid_at(path.str());
  if (!uid) throw std::invalid_argument("no remote folder " + path.str());
  return uid;
}

// Walks down from the root one name at a time, matching items outside the trash by parent and
// name. If siblings share a name, the last one in uid order wins.
std::optional<Uid> World::uid_at(const std::string& text) const {
  std::optional<Uid> at;
  const Path path = Path::of(text);
  for (const Name& name : path.parts()) {
    std::optional<Uid> found;
    for (const auto& [uid, item] : drive)
      if (!item.in_trash && item.parent == at && item.name == name.str()) found = uid;
    if (!found) return std::nullopt;
    at = found;
  }
  return at;
}

// Follows the parent links up to an item without one, so the chain must be free of loops. An
// unknown uid throws.
std::string World::remote_path(const Uid& uid) const {
  const ModelItem& item = drive.at(uid);
  return item.parent ? child_path(remote_path(*item.parent), item.name) : item.name;
}

void World::remote_write(const std::string& text, const std::string& content) {
  // An existing item keeps its uid and goes from version 1 to 2, say; otherwise a new item starts
  // at version 1.
  if (const auto uid = uid_at(text)) {
    auto& item = drive.at(*uid);
    item.content = content;
    ++item.version;
    return;
  }
  const Path path = Path::of(text);
  drive.emplace(fresh_uid(), ModelItem{remote_folder(path.parent()), path.leaf().str(), Kind::file, 1, content, false});
}

void World::remote_mkdir(const std::string& text) {
  const Path path = Path::of(text);
  drive.emplace(fresh_uid(), ModelItem{remote_folder(path.parent()), path.leaf().str(), Kind::folder, 1, "", false});
}

void World::remote_move(const std::string& from, const std::string& to) {
  // The source must exist outside the trash. Descendants follow without being touched, because
  // they refer to their parent by uid; only the moved item gets a new version.
  auto& item = drive.at(*uid_at(from));
  const Path target = Path::of(to);
  item.parent = remote_folder(target.parent());
  item.name = target.leaf().str();
  ++item.version;
}

void World::remote_trash(const std::string& text) {
  trash_remote_subtree(*uid_at(text));
}

void World::trash_remote_subtree(const Uid& uid) {
  auto& item = drive.at(uid);
  // Stops at an item already in the trash, so its version does not rise again and its content is
  // not listed twice.
  if (item.in_trash) return;
  item.in_trash = true;
  ++item.version;
  if (item.kind == Kind::file) drive_trash.push_back(item.content);
  // Trashed items stay in the drive with their parent links, so feed() can still report them. No
  // element is added or erased, which keeps this loop valid through the recursion.
  for (auto& [child, other] : drive)
    if (other.parent == uid) trash_remote_subtree(child);
}

void World::remote_rename_raw(const std::string& text, const std::string& raw_name) {
  auto& item = drive.at(*uid_at(text));
  // The name is stored as given, without passing through Path or Name as in remote_move().
  item.name = raw_name;
  ++item.version;
}

void World::remote_bump(const std::string& text) {
  ++drive.at(*uid_at(text)).version;
}

// ---- What the planner sees

LocalTree World::scan() const {
  LocalTree tree;
  for (const auto& [path, entry] : fs) {
    LocalEntry scanned{path, entry.kind, stamp_of(entry), std::nullopt};
    // As the scanner does: a hash only where identity, size or mtime moved since the base.
    const auto* synced = base.find(entry.id);
    // A touched file gets a hash even though its content is the same, because its mtime moved. A
    // file that was only moved keeps id, size and mtime and gets none.
    if (entry.kind == LocalKind::file && (!synced || synced->local != scanned.stamp)) scanned.hash = entry.content;
    tree.add(std::move(scanned));
  }
  return tree;
}

RemoteTree World::feed() const {
  RemoteTree tree;
  // Trashed items are passed on too, with their flag, and the content fills the hash field.
  for (const auto& [uid, item] : drive)
    tree.apply({uid, item.parent, item.name, item.kind, item.version, item.content, item.content.size()},
               item.in_trash);
  return tree;
}

std::map<std::string, std::string> World::local_files() const {
  std::map<std::string, std::string> files;
  // Only the first path segment is tested, so everything below a reserved top-level name is left
  // out as well.
  for (const auto& [path, entry] : fs)
    if (!is_reserved(path.parts().front().str()))
      files[path.str()] = entry.kind == LocalKind::folder ? "/" : entry.content;
  return files;
}

std::map<std::string, std::string> World::remote_files() const {
  std::map<std::string, std::string> files;
  for (const auto& [uid, item] : drive)
    if (!item.in_trash) files[remote_path(uid)] = item.kind == Kind::folder ? "/" : item.content;
  return files;
}

// ---- Running operations

std::optional<std::string> World::check(const LocalExpectation& expect) const {
  const auto it = fs.find(expect.path);
  if (it == fs.end()) return "nothing at " + expect.path.str();
  // The stamp covers id, size and mtime, so even a local_touch() between planning and running
  // makes the operation fail.
  if (stamp_of(it->second) != expect.stamp) return expect.path.str() + " is not as expected";
  return std::nullopt;
}

// Turns a planned parent into a uid in `out`, where nullopt is the root; the return value is only
// the error. When created_by is set it overrides uid: if operation 0 created u5, a parent with
// created_by 0 becomes u5.
std::optional<std::string> World::resolve(const RemoteParent& parent, std::optional<Uid>& out) const {
  out.reset();
  if (parent.uid) out = parent.uid;
  if (parent.created_by) {
    if (*parent.created_by >= created_.size() || !created_[*parent.created_by])
      return "operation " + std::to_string(*parent.created_by) + " created no folder";
    out = created_[*parent.created_by];
  }
  if (out) {
    // The folder is looked up again because it may have been trashed since the plan was made.
    const auto it = drive.find(*out);
    if (it == drive.end() || it->second.in_trash || it->second.kind != Kind::folder)
      return "no remote folder " + out->str();
  }
  return std::nullopt;
}

std::optional<std::string> World::name_free(const std::optional<Uid>& parent, const std::string& name,
                                            const std::optional<Uid>& self) const {
  // `self` lets a moved item keep its own name and place. Creations pass nullopt, which equals no
  // uid, so every item outside the trash counts.
  for (const auto& [uid, item] : drive)
    if (!item.in_trash && item.parent == parent && item.name == name && uid != self) return "name_taken: " + name;
  return std::nullopt;
}

std::optional<std::string> World::version_ok(const Uid& uid, std::uint64_t version,
                                             const std::optional<std::size_t>& version_of) const {
  const auto it = drive.find(uid);
  if (it == drive.end() || it->second.in_trash) return "no remote item " + uid.str();
  // When an earlier operation of the plan changed the item, its resulting version is the expected
  // one: if operation 0 raised it from 3 to 4, version_of 0 expects 4. An operation that left no
  // version makes at() throw.
  const std::uint64_t expected = version_of ? versions_.at(*version_of) : version;
  if (it->second.version != expected) return "412 on " + uid.str();
  return std::nullopt;
}

// Checks and applies one operation, then records it in the base. Operations run in ascending order
// after start_plan(), since later ones look up what earlier ones left in created_ and versions_.
std::optional<std::string> World::run(const Plan& plan, std::size_t index) {
  const Operation& op = plan.operations.at(index);
  // Earlier entries are kept and new ones are empty, so an operation that creates nothing on the
  // drive reads as having created no folder.
  created_.resize(index + 1);
  Outcome outcome;
  std::optional<std::string> error;
  const auto free_local_place = [&](const Path& path) -> std::optional<std::string> {
    if (fs.contains(path)) return path.str() + " exists";
    // The root has no entry in fs, so a top-level path needs no parent check.
    if (!path.parent().is_root()) {
      const auto it = fs.find(path.parent());
      if (it == fs.end() || it->second.kind != LocalKind::folder) return "no local folder for " + path.str();
    }
    return std::nullopt;
  };
  const auto create_item = [&](const RemoteParent& where, const Name& name, Kind kind,
                               const std::string& content) -> std::optional<std::string> {
    std::optional<Uid> parent;
    if (auto e = resolve(where, parent)) return e;
    if (auto e = name_free(parent, name.str(), std::nullopt)) return e;
    const Uid uid = fresh_uid();
    drive.emplace(uid, ModelItem{parent, name.str(), kind, 1, content, false});
    // The uid goes to the base through the outcome, and to later operations of the plan through
    // created_.
    outcome.uid = uid, outcome.version = 1, created_[index] = uid;
    return std::nullopt;
  };
  // One overload for each kind of operation. All checks come before the first change to fs or
  // drive, so an error from here leaves both as they were. The lambdas come in as references
  // because a local struct cannot use the function's local variables.
  struct Runner {
    World& w;
    Outcome& outcome;
    std::size_t index;
    decltype(free_local_place)& local_parent_ok;
    decltype(create_item)& new_item;

    std::optional<std::string> operator()(const CreateRemoteFolder& op) {
      if (auto e = w.check(op.local)) return e;
      return new_item(op.parent, op.name, Kind::folder, "");
    }
    std::optional<std::string> operator()(const UploadNewFile& op) {
      if (auto e = w.check(op.local)) return e;
      const std::string content = w.fs.at(op.local.path).content;
      // The planned hash is optional; when there is one, the file must still hold that content.
      if (op.hash && *op.hash != content) return "the upload's content moved";
      if (auto e = new_item(op.parent, op.name, Kind::file, content)) return e;
      outcome.hash = content;
      w.uploads.push_back(content);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const UploadContent& op) {
      if (auto e = w.check(op.local)) return e;
      if (auto e = w.version_ok(op.uid, op.version, op.version_of)) return e;
      auto& item = w.drive.at(op.uid);
      item.content = w.fs.at(op.local.path).content;
      // The raised version goes into the outcome, where run() keeps it for later operations that
      // name this one in version_of.
      outcome.version = ++item.version, outcome.hash = item.content;
      w.uploads.push_back(item.content);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const MoveRemote& op) {
      if (auto e = w.version_ok(op.uid, op.version, op.version_of)) return e;
      std::optional<Uid> parent;
      if (auto e = w.resolve(op.parent, parent)) return e;
      if (auto e = w.name_free(parent, op.name.str(), op.uid)) return e;
      // Climbs from the new parent to the root. Moving a into a/b meets b, then a itself, and is
      // refused; otherwise the two would be each other's ancestors and this climb would never end.
      for (auto at = parent; at; at = w.drive.at(*at).parent)
        if (*at == op.uid) return std::string("cycle");
      auto& item = w.drive.at(op.uid);
      item.parent = parent, item.name = op.name.str();
      outcome.version = ++item.version;
      return std::nullopt;
    }
    std::optional<std::string> operator()(const TrashRemote& op) {
      if (auto e = w.version_ok(op.uid, op.version, op.version_of)) return e;
      w.trash_remote_subtree(op.uid);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const CreateLocalFolder& op) {
      if (auto e = local_parent_ok(op.path)) return e;
      const FileId id = w.fresh_id();
      w.fs[op.path] = ModelLocal{LocalKind::folder, id, "", 0};
      outcome.local = stamp_of(w.fs[op.path]);
      return std::nullopt;
    }
    std::optional<std::string> download(const Uid& uid, std::uint64_t version,
                                        const std::optional<std::size_t>& version_of, const std::string& hash,
                                        const Path& path) {
      if (auto e = w.version_ok(uid, version, version_of)) return e;
      if (w.drive.at(uid).content != hash) return "the download's content moved";
      // The file gets a fresh id even when it replaces an existing one, so the new stamp has to
      // reach the base through outcome.local.
      w.fs[path] = ModelLocal{LocalKind::file, w.fresh_id(), hash, ++w.clock};
      outcome.local = stamp_of(w.fs[path]);
      outcome.version = w.drive.at(uid).version;
      w.downloads.push_back(hash);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const DownloadNewFile& op) {
      if (auto e = local_parent_ok(op.path)) return e;
      return download(op.uid, op.version, op.version_of, op.hash, op.path);
    }
    std::optional<std::string> operator()(const DownloadContent& op) {
      // The local file must still carry the planned stamp, so a newer local edit is not
      // overwritten.
      if (auto e = w.check(op.local)) return e;
      return download(op.uid, op.version, op.version_of, op.hash, op.local.path);
    }
    std::optional<std::string> move_local(const LocalExpectation& from, const Path& to) {
      if (auto e = w.check(from)) return e;
      if (auto e = local_parent_ok(to)) return e;
      // Moving a to a/c would pass the checks above, yet leave a/c without its folder a.
      if (to.within(from.path)) return "a folder into itself";
      w.move_local_subtree(from.path, to);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const MoveLocal& op) { return move_local(op.local, op.to); }
    // The local file itself moves aside with its id, which frees the original path.
    std::optional<std::string> operator()(const MakeConflictCopy& op) { return move_local(op.local, op.to); }
    std::optional<std::string> operator()(const TrashLocal& op) {
      if (auto e = w.check(op.local)) return e;
      for (auto it = w.fs.lower_bound(op.local.path); it != w.fs.end() && it->first.within(op.local.path);) {
        // Only file contents are listed in the trash; local_remove() erases the same range and
        // lists nothing.
        if (it->second.kind == LocalKind::file) w.desktop_trash.push_back(it->second.content);
        it = w.fs.erase(it);
      }
      return std::nullopt;
    }
    // These two change neither side; the operation still reaches record_outcome() below.
    std::optional<std::string> operator()(const RecordSynced&) { return std::nullopt; }
    std::optional<std::string> operator()(const ForgetSynced&) { return std::nullopt; }
  };
  error = std::visit(Runner{*this, outcome, index, free_local_place, create_item}, op);
  if (error) return describe(op) + ": " + *error;
  if (outcome.version) versions_[index] = *outcome.version;
  try {
    // Runs only after the operation succeeded. If the base throws, the caller gets an error, but
    // the changes to fs and drive stay.
    record_outcome(base, op, outcome, created_);
  } catch (const std::exception& e) {
    return describe(op) + ": the base refused: " + e.what();
  }
  return std::nullopt;
}

}  // namespace redar::sync::testing
