// The checks every local operation makes before it acts: the item it touches is still the one the
// plan saw (identity, and for a file size and mtime too), and a new path is still free.
#pragma once

#include <sys/stat.h>

#include <string>

#include "fd.hpp"
#include "redar/sync/operations.hpp"

namespace redar::sync::local {

struct Located {
  UniqueFd parent;   // the folder that holds the entry
  std::string name;  // the entry's name in it
  struct stat st {};
};

// The entry the expectation names, or LocalError world_moved when it is gone or another.
Located locate_expected(int root_fd, const LocalExpectation& expect);
// Whether `st` is still the entry `expect` describes.
bool matches(const struct stat& st, const LocalExpectation& expect);
// The parent of a path that must not exist yet: LocalError path_taken when something is there,
// world_moved when its parent folder is not.
Located locate_free(int root_fd, const Path& path);

}  // namespace redar::sync::local
