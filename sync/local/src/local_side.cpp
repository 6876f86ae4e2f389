// Folders, renames and the start-up sweep; downloads are in download.cpp, the trash in trash.cpp.
#include "redar/sync/local/local_side.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "expectation.hpp"
#include "fd.hpp"
#include "redar/sync/local/errors.hpp"

namespace redar::sync::local {
namespace {

// Read after the change, through the parent's descriptor, so the stamp describes the entry in its
// new place.
LocalStamp stamp_at(int dir_fd, const std::string& name, const Path& path) {
  const auto st = stat_at(dir_fd, name);
  if (!st) throw_errno(path.str(), "fstatat", errno);
  return stamp_of(*st);
}

void sync_folder(int dir_fd, const Path& path) {
  if (const int error = sync_fd(dir_fd); error != 0) throw_errno(path.str(), "fsync", error);
}

// Deletes the reserved regular files below dir_fd, except the marker, and returns how many it
// removed. A failed unlink is not counted and does not stop the sweep.
std::size_t sweep_folder(int dir_fd, const Path& at, dev_t device) {
  std::size_t removed = 0;
  for (const std::string& name : list_names(dir_fd, at.str())) {
    const auto st = stat_at(dir_fd, name);
    // Entries gone since the listing are skipped, and so are mounts of other file systems.
    if (!st || st->st_dev != device) continue;
    if (S_ISREG(st->st_mode) && is_reserved(name) && name != kMarkerName) {
      if (::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
      continue;
    }
    const auto child_name = Name::parse(name);
    // A symlink to a folder is not S_ISDIR here, since stat_at does not follow it, so the sweep
    // stays inside the tree.
    if (!S_ISDIR(st->st_mode) || !child_name) continue;
    if (UniqueFd child = open_folder_at(dir_fd, name))
      removed += sweep_folder(child.get(), at.child(*child_name), device);
  }
  return removed;
}

}  // namespace

LocalStamp LocalSide::create_folder(const CreateLocalFolder& op) {
  const Located free = locate_free(folder_.fd(), op.path);
  if (::mkdirat(free.parent.get(), free.name.c_str(), 0777) != 0) {
    // Something may take the name between locate_free and mkdirat; that ends in the same
    // path_taken error as an earlier find.
    if (errno == EEXIST)
      throw LocalError(LocalErrorKind::path_taken, op.path.str(), op.path.str() + " already exists", EEXIST);
    throw_errno(op.path.str(), "mkdir", errno);
  }
  sync_folder(free.parent.get(), op.path);
  return stamp_at(free.parent.get(), free.name, op.path);
}

LocalStamp LocalSide::rename_expected(const LocalExpectation& from, const Path& to) {
  // Moving docs to docs/old can never work; without this check only renameat2 would refuse it,
  // with EINVAL.
  if (to.within(from.path)) {
    throw LocalError(LocalErrorKind::world_moved, from.path.str(), "cannot move " + from.path.str() + " into itself");
  }
  const Located source = locate_expected(folder_.fd(), from);
  const Located target = locate_free(folder_.fd(), to);
  // locate_free's answer may be outdated by now, and a plain rename would silently replace a file
  // at the target. RENAME_NOREPLACE makes the kernel check and rename in one step.
  if (::renameat2(source.parent.get(), source.name.c_str(), target.parent.get(), target.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) throw LocalError(LocalErrorKind::path_taken, to.str(), to.str() + " already exists", EEXIST);
    if (errno == ENOENT)
      throw LocalError(LocalErrorKind::world_moved, from.path.str(), from.path.str() + " is gone", ENOENT);
    throw_errno(from.path.str(), "rename", errno);
  }
  sync_folder(target.parent.get(), to);
  // Moving a/x to b/x changes two folders, so both are synced; for a/x to a/y the sync above
  // covers it.
  if (from.path.parent() != to.parent()) sync_folder(source.parent.get(), from.path);
  return stamp_at(target.parent.get(), target.name, to);
}

LocalStamp LocalSide::move(const MoveLocal& op) {
  return rename_expected(op.local, op.to);
}

// No content is copied: the local item itself is renamed, which frees its old path.
LocalStamp LocalSide::make_conflict_copy(const MakeConflictCopy& op) {
  return rename_expected(op.local, op.to);
}

std::size_t LocalSide::sweep_temporaries() {
  struct stat root {};
  // The root's device sets the limit that sweep_folder keeps to at each level.
  if (::fstat(folder_.fd(), &root) != 0) throw_errno(folder_.path(), "fstat", errno);
  return sweep_folder(folder_.fd(), Path(), root.st_dev);
}

}  // namespace redar::sync::local
