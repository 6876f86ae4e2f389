/*
 * Both download() overloads build a State, locate the target's folder and open a temporary there;
 * write() hashes and appends blocks, and commit() checks the total, syncs and renames. One
 * descriptor of the parent folder serves creation, rename and removal, so all of them act in the
 * same folder even if its path changes meanwhile. Once the finished flag is set, by a failure,
 * abandon() or the rename, write() and commit() throw std::logic_error and removal does nothing.
 */
#include "redar/sync/local/download.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "expectation.hpp"
#include "fd.hpp"
#include "redar/sync/local/errors.hpp"
#include "redar/sync/local/local_side.hpp"
#include "sha256.hpp"

namespace redar::sync::local {

struct DownloadTarget::State {
  int root_fd = -1;
  Path path;
  std::optional<LocalExpectation> replaces;  // nullopt: a new file
  std::uint64_t size = 0;
  std::string hash;
  Located target;
  std::string temporary;
  UniqueFd file;
  Sha256 digest;
  // Counts the bytes the kernel accepted. The file's own length cannot stand in for it, since
  // fallocate may already have extended the file to the full size.
  std::uint64_t written = 0;
  bool finished = false;

  // A target dropped, or replaced by another, takes its temporary along.
  ~State() { remove_temporary(); }

  // fail(), abandon() and the destructor can all reach this; the flag lets only the first call
  // unlink the name.
  void remove_temporary() {
    if (finished) return;
    finished = true;
    file.reset();
    ::unlinkat(target.parent.get(), temporary.c_str(), 0);
  }

  // Removes the temporary, then throws.
  [[noreturn]] void fail(const LocalError& error) {
    remove_temporary();
    throw error;
  }
  // The error number is passed by value, so the close and unlink during removal cannot overwrite
  // the errno to report.
  [[noreturn]] void fail_errno(const std::string& call, int error_number) {
    remove_temporary();
    throw_errno(path.str(), call, error_number);
  }
};

DownloadTarget::DownloadTarget(std::unique_ptr<State> state) : state_(std::move(state)) {}
DownloadTarget::DownloadTarget(DownloadTarget&&) noexcept = default;
DownloadTarget& DownloadTarget::operator=(DownloadTarget&&) noexcept = default;

DownloadTarget::~DownloadTarget() = default;

const std::string& DownloadTarget::temporary_name() const {
  return state_->temporary;
}

void DownloadTarget::abandon() {
  state_->remove_temporary();
}

void DownloadTarget::write(const void* data, std::size_t size) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("write to a finished download");
  // Checked before the block is hashed or written: with 10 bytes planned and 8 written, a block of
  // 2 fits exactly, while one of 3 fails whole.
  if (s.written + size > s.size) {
    s.fail(LocalError(LocalErrorKind::content_mismatch, s.path.str(),
                      "more bytes than the planned " + std::to_string(s.size) + " for " + s.path.str()));
  }
  // Hashed once for the whole block; the loop may need several writes for it, say 60 and then 40
  // of 100 bytes.
  s.digest.update(data, size);
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(s.file.get(), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) s.fail_errno("write", errno);
    bytes += n;
    size -= static_cast<std::size_t>(n);
    s.written += static_cast<std::uint64_t>(n);
  }
}

LocalStamp DownloadTarget::commit() {
  State& s = *state_;
  if (s.finished) throw std::logic_error("commit of a finished download");
  if (s.written != s.size) {
    s.fail(LocalError(LocalErrorKind::content_mismatch, s.path.str(),
                      std::to_string(s.written) + " bytes instead of the planned " + std::to_string(s.size) + " for " +
                          s.path.str()));
  }
  if (s.digest.hex() != s.hash) {
    s.fail(LocalError(LocalErrorKind::content_mismatch, s.path.str(), "not the planned content for " + s.path.str()));
  }
  // The content must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (const int error = sync_fd(s.file.get()); error != 0) s.fail_errno("fsync", error);
  const int parent = s.target.parent.get();
  const char* name = s.target.name.c_str();
  // A replacement compares the stamp again and then renames over the old file. A new file relies
  // on RENAME_NOREPLACE, with which the kernel checks and renames in one step.
  if (s.replaces) {
    const auto now = stat_at(parent, s.target.name);
    if (!now || !matches(*now, *s.replaces)) {
      s.fail(LocalError(LocalErrorKind::world_moved, s.path.str(), s.path.str() + " changed during the download"));
    }
    if (::renameat(parent, s.temporary.c_str(), parent, name) != 0) s.fail_errno("rename", errno);
  } else if (::renameat2(parent, s.temporary.c_str(), parent, name, RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      s.fail(
          LocalError(LocalErrorKind::path_taken, s.path.str(), s.path.str() + " appeared during the download", EEXIST));
    }
    s.fail_errno("rename", errno);
  }
  // Renamed: from here on the file is in place and the temporary name is free.
  s.finished = true;
  // Read through the descriptor, not the path, so the stamp describes the file written here even
  // if the name was reused since.
  struct stat st {};
  if (::fstat(s.file.get(), &st) != 0) throw_errno(s.path.str(), "fstat", errno);
  s.file.reset();
  // The rename changes the folder, so it is durable only once the folder is synced as well.
  if (const int error = sync_fd(parent); error != 0) throw_errno(s.path.str(), "fsync", error);
  return stamp_of(st);
}

namespace {

std::unique_ptr<DownloadTarget::State> begin(int root_fd, const Path& path, std::uint64_t size, std::string hash) {
  auto state = std::make_unique<DownloadTarget::State>();
  state->root_fd = root_fd;
  state->path = path;
  state->size = size;
  state->hash = std::move(hash);
  return state;
}

// Creates the temporary beside the target, with room for the whole content where the file system
// can reserve it, so that a full disk shows before any byte is fetched.
void open_temporary(DownloadTarget::State& s, mode_t mode) {
  for (int attempt = 0; !s.file; ++attempt) {
    s.temporary = ".redar-sync-" + random_hex();
    s.file = UniqueFd(::openat(s.target.parent.get(), s.temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // A name collision draws another random name, up to nine attempts (0 to 8); any other error
    // throws at once.
    if (!s.file && (errno != EEXIST || attempt == 8)) throw_errno(s.path.str(), "create", errno);
  }
  if (s.size > 0) {
    // fallocate, not posix_fallocate: a file system that cannot reserve is no reason to write zeros.
    if (::fallocate(s.file.get(), 0, 0, static_cast<off_t>(s.size)) != 0 && errno != EOPNOTSUPP) {
      s.fail_errno("fallocate", errno);
    }
  }
}

}  // namespace

DownloadTarget LocalSide::download(const DownloadNewFile& op) {
  auto state = begin(folder_.fd(), op.path, op.size, op.hash);
  state->target = locate_free(folder_.fd(), op.path);
  open_temporary(*state, 0666);
  return DownloadTarget(std::move(state));
}

DownloadTarget LocalSide::download(const DownloadContent& op) {
  auto state = begin(folder_.fd(), op.local.path, op.size, op.hash);
  state->target = locate_expected(folder_.fd(), op.local);
  if (!S_ISREG(state->target.st.st_mode)) {
    throw LocalError(LocalErrorKind::world_moved, op.local.path.str(), op.local.path.str() + " is not a file");
  }
  state->replaces = op.local;
  // Created for the owner alone, so the content is not exposed before fchmod sets the old mode,
  // which the umask does not affect: 0100640 & 07777 gives 0640.
  open_temporary(*state, 0600);
  // The replacement keeps the permissions the user gave the old file.
  if (::fchmod(state->file.get(), state->target.st.st_mode & 07777) != 0) state->fail_errno("fchmod", errno);
  return DownloadTarget(std::move(state));
}

}  // namespace redar::sync::local
