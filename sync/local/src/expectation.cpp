/*
 * Resolves a path to its open parent folder and leaf name, and checks that the item there is as
 * planned or that the name is free. Callers go on working through the returned descriptor, so the
 * folder they act in is the one that was checked.
 */
#include "expectation.hpp"

#include <cerrno>

#include "redar/sync/local/errors.hpp"

namespace redar::sync::local {
namespace {

// Relies on the errno that open_parent leaves. A parent that is absent, not a folder or behind a
// symlink loop means the plan is out of date; other errors are plain failures.
UniqueFd parent_or_moved(int root_fd, const Path& path) {
  UniqueFd parent = open_parent(root_fd, path);
  if (parent) return parent;
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
    throw LocalError(LocalErrorKind::world_moved, path.str(), "the folder of " + path.str() + " is gone", errno);
  }
  throw_errno(path.str(), "open", errno);
}

}  // namespace

bool matches(const struct stat& st, const LocalExpectation& expect) {
  return stamp_of(st) == expect.stamp;
}

Located locate_expected(int root_fd, const LocalExpectation& expect) {
  // The root has no parent to work from here, so asking for it is a caller's mistake and not a
  // LocalError.
  if (expect.path.is_root()) throw std::invalid_argument("a local operation on the synced folder itself");
  Located found{parent_or_moved(root_fd, expect.path), expect.path.leaf().str(), {}};
  const auto st = stat_at(found.parent.get(), found.name);
  if (!st) {
    if (errno != ENOENT) throw_errno(expect.path.str(), "fstatat", errno);
    throw LocalError(LocalErrorKind::world_moved, expect.path.str(), expect.path.str() + " is gone", ENOENT);
  }
  if (!matches(*st, expect)) {
    throw LocalError(LocalErrorKind::world_moved, expect.path.str(), expect.path.str() + " changed since the plan");
  }
  found.st = *st;
  return found;
}

Located locate_free(int root_fd, const Path& path) {
  if (path.is_root()) throw std::invalid_argument("the synced folder itself as a new path");
  Located found{parent_or_moved(root_fd, path), path.leaf().str(), {}};
  // Here a failed stat is the good outcome, but only with ENOENT; any other errno leaves it
  // unknown whether the name is taken.
  if (stat_at(found.parent.get(), found.name)) {
    throw LocalError(LocalErrorKind::path_taken, path.str(), path.str() + " already exists", EEXIST);
  }
  if (errno != ENOENT) throw_errno(path.str(), "fstatat", errno);
  return found;
}

}  // namespace redar::sync::local
