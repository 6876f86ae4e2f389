// What a plan asks the executor to do, one operation at a time. Each carries the preconditions the
// executor checks first, so that it refuses to act on a world that moved since the plan:
// remote operations the item's expected version (sent as If-Match; a 412 means a new plan), local
// operations the expected identity (and size and mtime for files) of what they touch, and new local
// paths must not exist yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "redar/sync/names.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync {

// A remote folder an operation puts something into: the root, an item the drive already holds, or
// the folder an earlier operation of the same plan creates (by its index in the plan).
struct RemoteParent {
  std::optional<Uid> uid;
  std::optional<std::size_t> created_by;
  bool is_root() const { return !uid && !created_by; }
  bool operator==(const RemoteParent&) const = default;
};

// What a local operation expects to find: the identity, and for a file its size and mtime too.
struct LocalExpectation {
  Path path;
  LocalStamp stamp;
  bool operator==(const LocalExpectation&) const = default;
};

struct CreateRemoteFolder {
  LocalExpectation local;  // the local folder it mirrors
  RemoteParent parent;
  Name name;
  std::optional<Uid> replaces;  // the synced item it stands for from now on (removed on the drive)
  bool operator==(const CreateRemoteFolder&) const = default;
};

// A new remote file with the local file's content (the hash, when the scanner knew it, lets the
// executor check it sent what was planned).
struct UploadNewFile {
  LocalExpectation local;
  std::optional<std::string> hash;
  RemoteParent parent;
  Name name;
  std::optional<Uid> replaces;
  bool operator==(const UploadNewFile&) const = default;
};

// The local file's content replaces the remote item's (If-Match: version).
struct UploadContent {
  LocalExpectation local;
  std::optional<std::string> hash;
  Uid uid;
  std::uint64_t version = 0;
  std::optional<std::size_t> version_of;  // an earlier operation of the plan changed it: the version it left
  bool operator==(const UploadContent&) const = default;
};

// Rename and/or move a remote item (If-Match: version). `temporary` marks a step aside under a
// name of its own that a later operation of the plan undoes (two items trading places).
struct MoveRemote {
  Uid uid;
  std::uint64_t version = 0;
  std::optional<std::size_t> version_of;  // an earlier operation of the plan changed it: the version it left
  RemoteParent parent;
  Name name;
  bool temporary = false;
  bool operator==(const MoveRemote&) const = default;
};

// Move a remote item, with what is inside it, to the drive's trash (If-Match: version).
struct TrashRemote {
  Uid uid;
  std::uint64_t version = 0;
  std::optional<std::size_t> version_of;  // an earlier operation of the plan changed it: the version it left
  Path path;                              // where the base had it, for the log
  std::vector<Uid> unlinks;               // the synced items it takes along, unlinked from the base
  bool operator==(const TrashRemote&) const = default;
};

struct CreateLocalFolder {
  Path path;            // must not exist
  RemoteParent parent;  // where the item is on the drive
  Uid uid;
  std::uint64_t version = 0;
  bool operator==(const CreateLocalFolder&) const = default;
};

// Download into a temporary `.redar-sync-*` file beside `path`, then rename it to `path` (which
// must not exist).
struct DownloadNewFile {
  Path path;
  RemoteParent parent;
  Uid uid;
  std::uint64_t version = 0;
  std::optional<std::size_t> version_of;
  std::string hash;
  std::uint64_t size = 0;
  bool operator==(const DownloadNewFile&) const = default;
};

// Download the item's new content and rename it over the local file, only while that file is
// still as the base saw it.
struct DownloadContent {
  LocalExpectation local;
  Uid uid;
  std::uint64_t version = 0;
  std::optional<std::size_t> version_of;
  std::string hash;
  std::uint64_t size = 0;
  bool operator==(const DownloadContent&) const = default;
};

// Rename and/or move a local item to `to` (which must not exist), following the drive's item of
// `uid` in `parent` at `version`; `temporary` as for MoveRemote.
struct MoveLocal {
  LocalExpectation local;
  Path to;
  Uid uid;
  RemoteParent parent;
  std::uint64_t version = 0;
  bool temporary = false;
  bool operator==(const MoveLocal&) const = default;
};

// Move a local item, with what is inside it, to the desktop's trash.
struct TrashLocal {
  LocalExpectation local;
  std::vector<Uid> unlinks;  // the synced items it takes along, unlinked from the base
  bool operator==(const TrashLocal&) const = default;
};

// Rename the local item to its conflict copy's name `to` (which must not exist); the uid it was
// synced with, if any, is no longer linked to it. A later operation uploads the copy.
struct MakeConflictCopy {
  LocalExpectation local;
  Path to;
  std::optional<Uid> unlinks;
  bool operator==(const MakeConflictCopy&) const = default;
};

// Both sides already agree: only the base learns it. Fields left empty keep the base's value.
struct RecordSynced {
  Uid uid;
  RemoteParent parent;
  Name name;
  Kind kind = Kind::file;
  std::string hash;
  std::optional<std::uint64_t> version;
  LocalStamp local;
  bool operator==(const RecordSynced&) const = default;
};

// Both sides removed the item: the base forgets it (and what was below it).
struct ForgetSynced {
  Uid uid;
  Path path;
  bool operator==(const ForgetSynced&) const = default;
};

using Operation =
    std::variant<CreateRemoteFolder, UploadNewFile, UploadContent, MoveRemote, TrashRemote, CreateLocalFolder,
                 DownloadNewFile, DownloadContent, MoveLocal, TrashLocal, MakeConflictCopy, RecordSynced, ForgetSynced>;

// Whether the operation removes something from a side (to a trash).
bool removes(const Operation& op);
// One line for logs and test failures.
std::string describe(const Operation& op);

// What the executor learnt running an operation, for the base: the uid the drive gave a new item, the
// item's version after the change (or, for a download, the version it read), the local entry written
// (a download's file, a new folder) and the hash of what was sent.
struct Outcome {
  std::optional<Uid> uid;
  std::optional<std::uint64_t> version;
  std::optional<LocalStamp> local;
  std::optional<std::string> hash;
};

// The base after an operation of a plan ran: `created[k]` is the uid operation k of the same plan
// created (for RemoteParent::created_by). Throws std::logic_error when the outcome lacks what the
// operation needs or the base would lose an invariant.
void record_outcome(BaseTree& base, const Operation& op, const Outcome& outcome,
                    const std::vector<std::optional<Uid>>& created);

enum class SkipReason { reserved_by_service, unfit_for_file_system, symlink, special_file };

struct Skipped {
  enum class Side { local, remote } side;
  std::string path;  // as that side names it
  SkipReason reason;
  bool operator==(const Skipped&) const = default;
};

struct Plan {
  std::vector<Operation> operations;
  std::vector<Skipped> skipped;
  // A mass removal was held back: the plan removes nothing. `held_removals` files would have gone,
  // on the side that removes the most.
  bool held = false;
  std::size_t held_removals = 0;
  // The pass must stop: no operation at all.
  std::optional<std::string> error;
};

}  // namespace redar::sync
