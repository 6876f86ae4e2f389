/*
 * Wraps the descriptor calls the local side shares: owning an fd, walking a path down from the
 * root, reading stats, listing names, syncing and drawing random names. The helpers that open or
 * stat report failure by an empty result and leave the cause in errno, so a caller must read errno
 * before its next system call. list_names and random_hex throw instead, and sync_fd returns the
 * error number.
 */
#include "fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "redar/sync/local/errors.hpp"

namespace redar::sync::local {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd open_folder_at(int dir_fd, const std::string& name) {
  return UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd open_path_folder(int root_fd, const Path& path) {
  // The walk starts on a duplicate because each step closes the folder it leaves, and the caller's
  // root must stay open. For a/b, the duplicate is closed once a is open, and a once b is.
  UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  for (const Name& part : path.parts()) {
    if (!current) break;
    current = open_folder_at(current.get(), part.str());
  }
  return current;
}

UniqueFd open_parent(int root_fd, const Path& path) {
  return open_path_folder(root_fd, path.is_root() ? path : path.parent());
}

std::optional<struct stat> stat_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

LocalKind kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return LocalKind::folder;
  if (S_ISREG(st.st_mode)) return LocalKind::file;
  if (S_ISLNK(st.st_mode)) return LocalKind::symlink;
  return LocalKind::special;
}

LocalStamp stamp_of(const struct stat& st) {
  LocalStamp stamp;
  stamp.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  // A folder's mtime moves whenever an entry in it comes or goes, so its size and mtime stay at
  // their defaults.
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return stamp;
}

std::vector<std::string> list_names(int dir_fd, const std::string& where) {
  // fdopendir takes the descriptor over, so it gets a duplicate; the offset is rewound since a
  // duplicate shares it with the original.
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw_errno(where, "dup", errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(copy);
    throw_errno(where, "fdopendir", error);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  // readdir returns null both at the end and on error; only an errno cleared before each call
  // tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) throw_errno(where, "readdir", error);
  return names;
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::string random_hex() {
  std::uint8_t bytes[8];
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop fills the rest.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("", "getrandom", errno);
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    // High half first: 0xA7 becomes "a7", and eight bytes give 16 digits.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace redar::sync::local
