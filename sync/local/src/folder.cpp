// Opening the synced folder: the path is resolved once, then every check runs on its descriptor.
#include "redar/sync/local/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "fd.hpp"
#include "redar/sync/local/errors.hpp"

namespace redar::sync::local {

namespace {

constexpr std::size_t kMarkerIdMax = 64;

// The marker's id: nullopt when the marker is missing or not a regular file.
std::optional<std::string> read_marker(int root_fd) {
  // O_NONBLOCK keeps a fifo of this name from blocking the open; the S_ISREG check below then
  // turns it away. O_NOFOLLOW makes a symlink fail to open.
  UniqueFd marker(::openat(root_fd, kMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!marker) return std::nullopt;
  struct stat st {};
  if (::fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The extra byte leaves room for the newline after a 64-character id. The ids set_up makes take
  // 33 bytes: 32 digits and the newline.
  char buffer[kMarkerIdMax + 1];
  const ssize_t n = ::read(marker.get(), buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  // Trailing newlines and spaces are dropped so that the text compares equal to the recorded id.
  // An empty marker gives an empty string, not nullopt, and set_up replaces it.
  std::string_view text(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

std::variant<UniqueFd, FolderProblem> open_checked(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  if (errno == ENOENT) return FolderProblem::missing;
  // O_NOFOLLOW covers only the last component: a symlink there counts as not a folder, while
  // symlinks earlier in the path are followed.
  if (errno == ENOTDIR || errno == ELOOP) return FolderProblem::not_a_folder;
  throw_errno(path, "open", errno);
}

}  // namespace

const char* to_string(FolderProblem problem) {
  switch (problem) {
    case FolderProblem::missing:
      return "the synced folder is missing";
    case FolderProblem::not_a_folder:
      return "the synced folder's path is not a folder";
    case FolderProblem::other_file_system:
      return "the synced folder is on another file system than when it was set up";
    case FolderProblem::marker_missing:
      return "the synced folder has lost its .redar-sync marker";
    case FolderProblem::other_marker:
      return "the folder's .redar-sync marker belongs to another synced folder";
  }
  return "unknown folder problem";
}

// Takes over fd, which the destructor closes.
SyncFolder::SyncFolder(std::string path, FolderIdentity identity, int fd)
    : path_(std::move(path)), identity_(std::move(identity)), fd_(fd) {}

// The source is left with -1, so its destructor closes nothing.
SyncFolder::SyncFolder(SyncFolder&& other) noexcept
    : path_(std::move(other.path_)), identity_(std::move(other.identity_)), fd_(std::exchange(other.fd_, -1)) {}

SyncFolder& SyncFolder::operator=(SyncFolder&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    identity_ = std::move(other.identity_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SyncFolder::~SyncFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// A folder that already has a non-empty marker keeps its id, so setting it up again gives the same
// identity. Otherwise a new marker is written, and the identity is returned only once the marker
// and its folder entry are synced.
FolderIdentity SyncFolder::set_up(const std::string& path) {
  auto opened = open_checked(path);
  if (auto* problem = std::get_if<FolderProblem>(&opened)) {
    throw LocalError(LocalErrorKind::world_moved, path, std::string("cannot set up sync: ") + to_string(*problem));
  }
  const UniqueFd root = std::move(std::get<UniqueFd>(opened));
  struct stat st {};
  if (::fstat(root.get(), &st) != 0) throw_errno(path, "fstat", errno);
  FolderIdentity identity{static_cast<std::uint64_t>(st.st_dev), {}};
  if (auto existing = read_marker(root.get()); existing && !existing->empty()) {
    identity.marker_id = *existing;
    return identity;
  }
  // A new marker goes in whole or not at all: written to a temporary, made durable, renamed.
  identity.marker_id = random_hex() + random_hex();
  const std::string temporary = std::string(kMarkerName) + "-" + random_hex();
  UniqueFd file(::openat(root.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) throw_errno(kMarkerName, "create", errno);
  const std::string text = identity.marker_id + "\n";
  int error = 0;
  if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) error = errno ? errno : EIO;
  // Each step runs only while error is 0: the marker gets its real name only after its content is
  // synced, and the first failure is the one reported.
  if (error == 0) error = sync_fd(file.get());
  if (error == 0 && ::renameat(root.get(), temporary.c_str(), root.get(), kMarkerName) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(root.get(), temporary.c_str(), 0);
    throw_errno(kMarkerName, "write", error);
  }
  // The rename lives in the folder, not in the file, so the folder needs its own fsync; without it
  // a crash could lose the marker after its id was returned.
  if (const int sync_error = sync_fd(root.get()); sync_error != 0) throw_errno(path, "fsync", sync_error);
  return identity;
}

// The device is compared before the marker is read, so an unmounted disk, whose bare mount point
// has no marker, is reported as another file system and not as a lost marker.
std::variant<SyncFolder, FolderProblem> SyncFolder::open(const std::string& path, const FolderIdentity& recorded) {
  auto opened = open_checked(path);
  if (auto* problem = std::get_if<FolderProblem>(&opened)) return *problem;
  UniqueFd fd = std::move(std::get<UniqueFd>(opened));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno(path, "fstat", errno);
  if (static_cast<std::uint64_t>(st.st_dev) != recorded.device) return FolderProblem::other_file_system;
  const auto marker = read_marker(fd.get());
  if (!marker) return FolderProblem::marker_missing;
  if (*marker != recorded.marker_id) return FolderProblem::other_marker;
  // Until this release every early return closes the descriptor through UniqueFd; from here the
  // SyncFolder owns it.
  return SyncFolder(path, recorded, fd.release());
}

// Opens the recorded path afresh and runs all of open()'s checks again, then compares the result
// with the held descriptor. The second SyncFolder closes its own descriptor on return.
std::optional<FolderProblem> SyncFolder::recheck() const {
  auto again = open(path_, identity_);
  if (auto* problem = std::get_if<FolderProblem>(&again)) return *problem;
  // The path must still lead to the folder this object holds, not to one made in its place.
  struct stat held {
  }, now{};
  if (::fstat(fd(), &held) != 0 || ::fstat(std::get<SyncFolder>(again).fd(), &now) != 0) {
    throw_errno(path_, "fstat", errno);
  }
  // A copy of the folder, marker included, passes open() but has another inode, so the held folder
  // counts as missing.
  if (held.st_ino != now.st_ino) return FolderProblem::missing;
  return std::nullopt;
}

}  // namespace redar::sync::local
