#include "redar/sync/local/scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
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

std::int64_t wall_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How far apart two writes must be for the file system to give them different mtimes: the kernel
// stamps files from its coarse clock, and a file system that keeps whole seconds only (FAT keeps
// 2 s) shows no fraction at all.
std::int64_t mtime_tick_ns(const struct stat& st) {
  if (st.st_mtim.tv_nsec == 0) return 2'000'000'000;
  timespec resolution{};
  if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return 10'000'000;
  return std::max<std::int64_t>(static_cast<std::int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec,
                                1'000'000);
}

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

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
    started_ns_ = wall_clock_ns();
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
    // A stamp vouches for the base's hash only when the file's mtime is older than the scan by a
    // tick: the hash may have been read (by a download or an upload) within the mtime's tick, and a
    // write later in that tick, of the same size, leaves the same stamp. A date further ahead than
    // a write can give is not a recent write's.
    if (entry.kind == LocalKind::file && !recent(*st)) entry.hash = known_hash(entry);
    if (entry.kind == LocalKind::file && !entry.hash) {
      std::string hash;
      wait_out_tick(*st);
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

  bool recent(const struct stat& st) const {
    const auto tick = mtime_tick_ns(st), mtime = mtime_ns(st);
    return mtime + tick > started_ns_ && mtime <= started_ns_ + 2 * tick;
  }

  // A hash read within the tick of the file's mtime could miss a write later in that tick which
  // keeps the stamp, and the stamp would then vouch for the wrong content: the read waits for the
  // tick to pass (no longer than two ticks; a file dated further ahead is hashed at once, and its
  // hash is never taken from the base while its date is ahead).
  static void wait_out_tick(const struct stat& st) {
    const auto tick = mtime_tick_ns(st);
    const auto until = mtime_ns(st) + tick;
    const auto now = wall_clock_ns();
    if (now >= until || until - now > 2 * tick) return;
    const auto wait = until - now;
    const timespec pause{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    ::nanosleep(&pause, nullptr);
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
  std::int64_t started_ns_ = 0;  // wall clock at the walk's start
  ScanResult result_;
};

}  // namespace

ScanResult scan(const SyncFolder& folder, const BaseTree& base, const HashingObserver& hashing) {
  return Walk(folder, base, hashing).run();
}

}  // namespace redar::sync::local
