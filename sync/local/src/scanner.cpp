#include "redar/sync/local/scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fd.hpp"
#include "redar/sync/local/errors.hpp"
#include "sha256.hpp"

namespace redar::sync::local {

const char* to_string(ScanNote::Reason reason) {
  switch (reason) {
    case ScanNote::Reason::invalid_name:
      return "invalid name";
    case ScanNote::Reason::vanished:
      return "vanished while scanned";
    case ScanNote::Reason::changed:
      return "changed while hashed";
    case ScanNote::Reason::unreadable:
      return "unreadable";
    case ScanNote::Reason::other_file_system:
      return "on another file system";
  }
  return "unknown";
}

namespace {

constexpr std::size_t kReadSize = 1 << 20;

enum class HashRead { done, vanished, changed, unreadable };

bool same_content_stamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

class Walk {
 public:
  Walk(const SyncFolder& folder, const BaseTree& base, const HashingObserver& hashing)
      : folder_(folder), base_(base), hashing_(hashing), buffer_(kReadSize) {}

  ScanResult run() {
    struct stat root {};
    if (::fstat(folder_.fd(), &root) != 0) throw_errno(folder_.path(), "fstat", errno);
    device_ = root.st_dev;
    walk_folder(folder_.fd(), Path());
    // A folder unlinked or stripped of its marker mid-walk leaves a partial tree: never a removal.
    if (::fstat(folder_.fd(), &root) != 0 || root.st_nlink == 0 || !stat_at(folder_.fd(), kMarkerName)) {
      result_.tree.marker_missing = true;
    }
    return std::move(result_);
  }

 private:
  void note(const Path& parent, const std::string& name, ScanNote::Reason reason) {
    result_.notes.push_back({parent.is_root() ? name : parent.str() + "/" + name, reason});
  }

  void walk_folder(int dir_fd, const Path& at) {
    std::vector<std::string> names = list_names(dir_fd, at.str());
    std::sort(names.begin(), names.end());
    for (const std::string& text : names) {
      if (is_reserved(text)) continue;
      const auto name = Name::parse(text);
      if (!name) {
        note(at, text, ScanNote::Reason::invalid_name);
        continue;
      }
      visit(dir_fd, at.child(*name), text);
    }
  }

  void visit(int dir_fd, const Path& path, const std::string& name) {
    auto st = stat_at(dir_fd, name);
    if (!st) {
      if (errno == ENOENT) return note(path.parent(), name, ScanNote::Reason::vanished);
      throw_errno(path.str(), "fstatat", errno);
    }
    LocalEntry entry{path, kind_of(*st), stamp_of(*st), std::nullopt};
    if (entry.kind == LocalKind::folder) {
      if (st->st_dev != device_) {
        note(path.parent(), name, ScanNote::Reason::other_file_system);
        entry.kind = LocalKind::special;
        result_.tree.add(std::move(entry));
        return;
      }
      UniqueFd child = open_folder_at(dir_fd, name);
      if (!child) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
          return note(path.parent(), name, ScanNote::Reason::vanished);
        throw_errno(path.str(), "open", errno);
      }
      struct stat opened {};
      if (::fstat(child.get(), &opened) != 0) throw_errno(path.str(), "fstat", errno);
      if (opened.st_ino != st->st_ino || opened.st_dev != st->st_dev) {
        return note(path.parent(), name, ScanNote::Reason::vanished);
      }
      result_.tree.add(std::move(entry));
      walk_folder(child.get(), path);
      return;
    }
    if (entry.kind == LocalKind::file) entry.hash = known_hash(entry);
    if (entry.kind == LocalKind::file && !entry.hash) {
      std::string hash;
      if (hashing_) hashing_(path, entry.stamp.size);
      switch (hash_file(dir_fd, name, *st, hash)) {
        case HashRead::done:
          entry.hash = std::move(hash);
          break;
        case HashRead::vanished:
          return note(path.parent(), name, ScanNote::Reason::vanished);
        case HashRead::changed:
          note(path.parent(), name, ScanNote::Reason::changed);
          break;
        case HashRead::unreadable:
          note(path.parent(), name, ScanNote::Reason::unreadable);
          break;
      }
    }
    result_.tree.add(std::move(entry));
  }

  // The base's hash when the base holds this very file with the same stamp: its content is taken
  // as unchanged. The lookup is by identity alone: the stamp holds the identity, so the base's
  // entry at this path, were it another file, could never match.
  std::optional<std::string> known_hash(const LocalEntry& entry) const {
    const BaseEntry* known = base_.find(entry.stamp.id);
    if (known == nullptr || known->kind != Kind::file || known->local != entry.stamp) return std::nullopt;
    return known->hash;
  }

  HashRead hash_file(int dir_fd, const std::string& name, const struct stat& seen, std::string& hash) {
    // O_NONBLOCK: whatever was swapped in since the stat (a fifo) must not block the walk.
    UniqueFd file(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOATIME));
    if (!file && errno == EPERM)
      file = UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file)
      return errno == ENOENT ? HashRead::vanished : (errno == ELOOP ? HashRead::changed : HashRead::unreadable);
    struct stat before {};
    if (::fstat(file.get(), &before) != 0) return HashRead::unreadable;
    if (!same_content_stamp(before, seen)) return HashRead::changed;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    std::uint64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(file.get(), buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return HashRead::unreadable;
      if (n == 0) break;
      digest.update(buffer_.data(), static_cast<std::size_t>(n));
      total += static_cast<std::uint64_t>(n);
    }
    struct stat after {};
    if (::fstat(file.get(), &after) != 0) return HashRead::unreadable;
    if (!same_content_stamp(after, seen) || total != static_cast<std::uint64_t>(seen.st_size)) return HashRead::changed;
    // Unlinked while read: the content hashed is no longer at this path.
    if (after.st_nlink == 0) return HashRead::vanished;
    ++result_.files_hashed;
    result_.bytes_hashed += total;
    hash = digest.hex();
    return HashRead::done;
  }

  const SyncFolder& folder_;
  const BaseTree& base_;
  const HashingObserver& hashing_;
  std::vector<unsigned char> buffer_;
  dev_t device_ = 0;
  ScanResult result_;
};

}  // namespace

ScanResult scan(const SyncFolder& folder, const BaseTree& base, const HashingObserver& hashing) {
  return Walk(folder, base, hashing).run();
}

}  // namespace redar::sync::local
