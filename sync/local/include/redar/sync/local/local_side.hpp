// The local side's operations, each in terms of the core's operation structs: every one checks its
// expectation first (identity, and for files size and mtime; "must not exist" for new paths) and
// refuses with a LocalError when the world moved. Renames never replace anything.
#pragma once

#include <cstddef>

#include "redar/sync/local/download.hpp"
#include "redar/sync/local/folder.hpp"
#include "redar/sync/operations.hpp"

namespace redar::sync::local {

class LocalSide {
 public:
  // The folder must outlive this object.
  explicit LocalSide(const SyncFolder& folder) : folder_(folder) {}

  // The new folder's stamp.
  LocalStamp create_folder(const CreateLocalFolder& op);
  // The item's stamp at its new path.
  LocalStamp move(const MoveLocal& op);
  LocalStamp make_conflict_copy(const MakeConflictCopy& op);
  // Into the freedesktop trash of the item's file system, never unlinked: no_trash when that file
  // system has no usable trash.
  void trash(const TrashLocal& op);

  // A target for a new file (its path must still be free when it begins and when it commits).
  DownloadTarget download(const DownloadNewFile& op);
  // A target replacing a file that must stay as planned until the rename; the new file keeps the
  // old one's permissions.
  DownloadTarget download(const DownloadContent& op);

  // Removes the `.redar-sync-*` temporaries a crash may have left anywhere in the folder; returns
  // how many. For the start, before any download begins.
  std::size_t sweep_temporaries();

 private:
  LocalStamp rename_expected(const LocalExpectation& from, const Path& to);

  const SyncFolder& folder_;
};

}  // namespace redar::sync::local
