// What each operation, once run, changes in the synced base: the journal stores the result.
#include <functional>
#include <stdexcept>
#include <string>

#include "redar/sync/operations.hpp"

namespace redar::sync {
namespace {

// Turns the result of one executed operation into changes of the synced base, and words operations
// for logs. record_outcome visits the variant with a Recorder: planned values come from the
// operation, what only the run could tell comes from the outcome, and both reach the base through
// link, move or unlink_subtree. Operations must be recorded in plan order, because parents are
// looked up among the entries and uids that earlier ones left. An outcome value that is required
// but absent throws std::logic_error. The Describer is a second visitor that touches no tree.
template <class T>
const T& need(const std::optional<T>& value, const char* what) {
  if (!value) throw std::logic_error(std::string("the outcome lacks ") + what);
  return *value;
}

// Holds references only and lives for one visit; the overloads are const, yet they change the base
// through its reference.
struct Recorder {
  BaseTree& base;
  const Outcome& outcome;
  const std::vector<std::optional<Uid>>& created;

  // Resolves the parent by uid to the path the base has now, so earlier moves are already counted.
  // With created_by 3, created[3] gives the uid, its entry gives "docs", and the caller appends
  // the name: "docs/a.txt".
  Path folder(const RemoteParent& parent) const {
    if (parent.is_root()) return Path();
    const Uid uid = parent.uid ? *parent.uid : need(created.at(*parent.created_by), "the created folder's uid");
    const auto* entry = base.find(uid);
    if (!entry) throw std::logic_error("the folder " + uid.str() + " is not synced");
    return entry->path;
  }

  // Returns a copy: callers edit it and pass it back to link, which keeps the base's lookups by
  // uid and identity in step.
  BaseEntry entry(const Uid& uid) const {
    const auto* found = base.find(uid);
    if (!found) throw std::logic_error("no synced item " + uid.str());
    return *found;
  }

  // A local item this pass just made (a folder, a downloaded file), or one the scan found new,
  // holds an identity the file system handed out anew: an entry that still claims it lost its own
  // item meanwhile (removed, its inode given again), so that entry's identity is forgotten, as a
  // scan finds it: gone. Linked by that identity instead, the old entry would take the new item's
  // record and its own item would leave the base (with a folder, the items planned into it).
  void claim(const LocalStamp& local, const Uid& uid) const {
    const auto* holder = base.find(local.id);
    if (!holder || holder->uid == uid) return;
    auto stale = *holder;
    stale.local = LocalStamp{FileId{0, std::hash<std::string>{}(stale.uid.str())}, 0, 0};
    base.link(std::move(stale));
  }

  // Reads the entry afresh, so after a move it relinks at the new path; a copy taken before the
  // move would carry the old path back.
  void set_version(const Uid& uid, std::uint64_t version) const {
    auto synced = entry(uid);
    synced.remote_version = version;
    base.link(std::move(synced));
  }

  // With op.replaces set, the new uid takes over the old item's entry, and the entries below it
  // follow to the new path.
  void operator()(const CreateRemoteFolder& op) const {
    claim(op.local.stamp, need(outcome.uid, "the uid"));
    base.link({need(outcome.uid, "the uid"), folder(op.parent).child(op.name), Kind::folder, "",
               need(outcome.version, "the version"), op.local.stamp},
              op.replaces);
  }
  // Records the stamp from the plan, so a file edited since then differs from the base at the next
  // scan and counts as changed.
  void operator()(const UploadNewFile& op) const {
    claim(op.local.stamp, need(outcome.uid, "the uid"));
    base.link({need(outcome.uid, "the uid"), folder(op.parent).child(op.name), Kind::file,
               need(outcome.hash, "the hash"), need(outcome.version, "the version"), op.local.stamp},
              op.replaces);
  }
  void operator()(const UploadContent& op) const {
    claim(op.local.stamp, op.uid);
    auto synced = entry(op.uid);
    synced.hash = need(outcome.hash, "the hash");
    synced.remote_version = need(outcome.version, "the version");
    synced.local = op.local.stamp;
    base.link(std::move(synced));
  }
  void operator()(const MoveRemote& op) const {
    if (!base.find(op.uid)) return;  // no longer linked (its local file became a conflict copy)
    base.move(op.uid, folder(op.parent).child(op.name));
    set_version(op.uid, need(outcome.version, "the version"));
  }
  // A uid may already be gone: for a folder and a file inside it, unlinking the folder drops both,
  // and the file's turn finds nothing. The path is copied because the entry that owns it is being
  // erased.
  void unlink(const std::vector<Uid>& uids) const {
    for (const Uid& uid : uids)
      if (const auto* synced = base.find(uid)) base.unlink_subtree(Path(synced->path));
  }

  void operator()(const TrashRemote& op) const { unlink(op.unlinks); }
  void operator()(const CreateLocalFolder& op) const {
    claim(need(outcome.local, "the local entry"), op.uid);
    base.link({op.uid, folder(op.parent).child(op.path.leaf()), Kind::folder, "", op.version,
               need(outcome.local, "the local entry")});
  }
  // The version actually read wins over the planned one: planned 7, read 8, stores 8; with none
  // reported, 7 stays.
  void operator()(const DownloadNewFile& op) const {
    claim(need(outcome.local, "the local entry"), op.uid);
    base.link({op.uid, folder(op.parent).child(op.path.leaf()), Kind::file, op.hash,
               outcome.version.value_or(op.version), need(outcome.local, "the local entry")});
  }
  // The downloaded file was renamed over the old one, so its stamp, identity included, must come
  // from the outcome.
  void operator()(const DownloadContent& op) const {
    claim(need(outcome.local, "the local entry"), op.uid);
    auto synced = entry(op.uid);
    synced.hash = op.hash;
    synced.remote_version = outcome.version.value_or(op.version);
    synced.local = need(outcome.local, "the local entry");
    base.link(std::move(synced));
  }
  void operator()(const MoveLocal& op) const {
    if (!base.find(op.uid)) return;
    // A step aside exists only locally, so its path is taken as given and the version stays old
    // until the final move reaches the drive's position.
    base.move(op.uid, op.temporary ? op.to : folder(op.parent).child(op.to.leaf()));
    if (!op.temporary) set_version(op.uid, op.version);
  }
  void operator()(const TrashLocal& op) const { unlink(op.unlinks); }
  void operator()(const MakeConflictCopy& op) const {
    if (!op.unlinks) return;
    if (const auto* synced = base.find(*op.unlinks)) base.unlink_subtree(Path(synced->path));
  }
  void operator()(const RecordSynced& op) const {
    std::uint64_t version = op.version ? *op.version : 0;
    // Without a version the item must already be in the base, or entry() throws.
    if (!op.version) version = entry(op.uid).remote_version;
    claim(op.local, op.uid);
    base.link({op.uid, folder(op.parent).child(op.name), op.kind, op.hash, version, op.local});
  }
  void operator()(const ForgetSynced& op) const {
    if (const auto* synced = base.find(op.uid)) base.unlink_subtree(Path(synced->path));
  }
};

}  // namespace

// `created` is only read here: the caller must store a new uid at its operation's index before a
// later operation names it as parent.
void record_outcome(BaseTree& base, const Operation& op, const Outcome& outcome,
                    const std::vector<std::optional<Uid>>& created) {
  std::visit(Recorder{base, outcome, created}, op);
}

// Conflict copies and forgotten items do not count: the first only renames, the second changes the
// base alone.
bool removes(const Operation& op) {
  return std::holds_alternative<TrashLocal>(op) || std::holds_alternative<TrashRemote>(op);
}

namespace {

// "@7" is a known version; "@#3" means whatever version operation 3 of the plan leaves.
std::string version_text(std::uint64_t version, const std::optional<std::size_t>& version_of) {
  return version_of ? "@#" + std::to_string(*version_of) : "@" + std::to_string(version);
}

std::string parent_text(const RemoteParent& parent) {
  if (parent.uid) return parent.uid->str();
  if (parent.created_by) return "#" + std::to_string(*parent.created_by);
  return "/";
}

// Reads the operation alone, so a plan can be described before anything has run.
struct Describer {
  std::string operator()(const CreateRemoteFolder& op) const {
    return "create remote folder " + op.name.str() + " in " + parent_text(op.parent) + " for " + op.local.path.str();
  }
  std::string operator()(const UploadNewFile& op) const {
    return "upload new " + op.local.path.str() + " as " + op.name.str() + " in " + parent_text(op.parent);
  }
  std::string operator()(const UploadContent& op) const {
    return "upload content of " + op.local.path.str() + " to " + op.uid.str() + version_text(op.version, op.version_of);
  }
  std::string operator()(const MoveRemote& op) const {
    return std::string(op.temporary ? "step aside remote " : "move remote ") + op.uid.str() +
           version_text(op.version, op.version_of) + " to " + parent_text(op.parent) + "/" + op.name.str();
  }
  std::string operator()(const TrashRemote& op) const {
    return "trash remote " + op.uid.str() + version_text(op.version, op.version_of) + " (" + op.path.str() + ")";
  }
  std::string operator()(const CreateLocalFolder& op) const {
    return "create local folder " + op.path.str() + " for " + op.uid.str();
  }
  std::string operator()(const DownloadNewFile& op) const {
    return "download new " + op.uid.str() + version_text(op.version, op.version_of) + " to " + op.path.str();
  }
  std::string operator()(const DownloadContent& op) const {
    return "download content of " + op.uid.str() + version_text(op.version, op.version_of) + " over " +
           op.local.path.str();
  }
  std::string operator()(const MoveLocal& op) const {
    return std::string(op.temporary ? "step aside local " : "move local ") + op.local.path.str() + " to " + op.to.str();
  }
  std::string operator()(const TrashLocal& op) const { return "trash local " + op.local.path.str(); }
  std::string operator()(const MakeConflictCopy& op) const {
    return "conflict copy " + op.local.path.str() + " to " + op.to.str();
  }
  std::string operator()(const RecordSynced& op) const {
    return "record synced " + op.uid.str() + " as " + parent_text(op.parent) + "/" + op.name.str();
  }
  std::string operator()(const ForgetSynced& op) const { return "forget " + op.uid.str() + " (" + op.path.str() + ")"; }
};

}  // namespace

// There is no catch-all overload, so a new operation type fails to compile until it is described.
std::string describe(const Operation& op) {
  return std::visit(Describer{}, op);
}

}  // namespace redar::sync
