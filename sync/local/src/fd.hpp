// File descriptors and the fd-relative calls every part of the local side is built on: a path inside
// the folder is always reached one component at a time from the folder's own descriptor, never
// following a symlink, so that no component is resolved twice.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "redar/sync/names.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync::local {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// openat(O_RDONLY | O_DIRECTORY | O_NOFOLLOW): an invalid fd, with errno set, on failure.
UniqueFd open_folder_at(int dir_fd, const std::string& name);

// The folder that holds `path` (the root's own fd, duplicated, for a top-level entry), or an
// invalid fd with errno set when a component is missing, not a folder or a symlink.
UniqueFd open_parent(int root_fd, const Path& path);
// The folder at `path` itself (the root for the root path).
UniqueFd open_path_folder(int root_fd, const Path& path);

// fstatat(AT_SYMLINK_NOFOLLOW); nullopt with errno set on failure.
std::optional<struct stat> stat_at(int dir_fd, const std::string& name);

LocalKind kind_of(const struct stat& st);
// The stamp the scanner records: identity always, size and mtime for files and symlinks only.
LocalStamp stamp_of(const struct stat& st);

// The names in an open folder, without "." and "..", in no particular order. Throws LocalError.
std::vector<std::string> list_names(int dir_fd, const std::string& where);

// fsync, retried on EINTR; returns errno or 0.
int sync_fd(int fd);

// 16 random hex digits, for names that must not collide.
std::string random_hex();

}  // namespace redar::sync::local
