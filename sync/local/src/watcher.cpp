#include "redar/sync/local/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "fd.hpp"
#include "redar/sync/local/errors.hpp"

namespace redar::sync::local {

Canceller::Canceller() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw_errno("", "eventfd", errno);
}

Canceller::~Canceller() {
  ::close(fd_);
}

void Canceller::cancel() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

bool Canceller::cancelled() const {
  pollfd entry{fd_, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                        IN_EXCL_UNLINK;

}  // namespace

struct Watcher::State {
  const SyncFolder& folder;
  WatchTiming timing;
  UniqueFd inotify;
  dev_t device = 0;
  std::map<int, Path> folders;  // watch descriptor → the folder it watches
  std::set<Path> changed;
  bool rescan = false;
  bool limited = false;
  std::optional<Clock::time_point> first_event, last_event;

  State(const SyncFolder& f, WatchTiming t) : folder(f), timing(t) {}

  void touched() {
    last_event = Clock::now();
    if (!first_event) first_event = last_event;
  }
  void record(const Path& path) {
    changed.insert(path);
    touched();
  }
  void lost_events() {
    rescan = true;
    touched();
  }

  // Watches the folder at `path` and every folder below it; a folder already watched (moved
  // within the tree) keeps its watch, now under its new path.
  void watch_tree(const Path& path) {
    const std::string full = path.is_root() ? folder.path() : folder.path() + "/" + path.str();
    const int wd = ::inotify_add_watch(inotify.get(), full.c_str(), kFolderEvents);
    if (wd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return;  // gone again: its parent reported it
      if (errno == ENOSPC) limited = true;
      return lost_events();
    }
    folders[wd] = path;
    UniqueFd dir = open_path_folder(folder.fd(), path);
    if (!dir) return;
    std::vector<std::string> names;
    try {
      names = list_names(dir.get(), path.str());
    } catch (const LocalError&) {
      return lost_events();
    }
    for (const std::string& text : names) {
      const auto name = Name::parse(text);
      if (!name || is_reserved(text)) continue;
      const auto st = stat_at(dir.get(), text);
      if (st && S_ISDIR(st->st_mode) && st->st_dev == device) watch_tree(path.child(*name));
    }
  }

  void forget_tree(const Path& path) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (it->second.within(path)) {
        ::inotify_rm_watch(inotify.get(), it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A read's folder moves: those moved away (by cookie, till their arrival cancels them) and the
  // folders that appeared.
  struct Moves {
    std::map<std::uint32_t, Path> away;
    std::vector<Path> appeared;
  };

  void absorb(const inotify_event& event, Moves& moves) {
    if (event.mask & IN_Q_OVERFLOW) return lost_events();
    const auto it = folders.find(event.wd);
    if (it == folders.end()) return;
    if (event.mask & IN_IGNORED) {
      folders.erase(it);
      return;
    }
    const Path dir = it->second;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // A folder below reports through its parent; the synced folder itself has none.
      if (dir.is_root() || (event.mask & IN_UNMOUNT)) lost_events();
      return;
    }
    if (event.len == 0) return;
    const std::string text(event.name, ::strnlen(event.name, event.len));
    if (is_reserved(text)) {
      // Temporaries are the engine's own; the marker matters to every pass.
      if (dir.is_root() && text == kMarkerName) lost_events();
      return;
    }
    const auto name = Name::parse(text);
    if (!name) return record(dir);
    const Path path = dir.child(*name);
    record(path);
    if (!(event.mask & IN_ISDIR)) return;
    if (event.mask & IN_MOVED_FROM) moves.away[event.cookie] = path;
    if (const auto from = moves.away.find(event.cookie); (event.mask & IN_MOVED_TO) && from != moves.away.end()) {
      // Moved within the tree: its watches follow by path first, since what is inside it may have
      // moved on already by the time the walk below sees it.
      const Path old_path = from->second;
      moves.away.erase(from);
      const auto follow = [&](Path& p) {
        if (p.within(old_path)) p = p.rebased(old_path, path);
      };
      for (auto& [wd, watched] : folders) follow(watched);
      for (auto& [cookie, away] : moves.away) follow(away);
      for (Path& appeared : moves.appeared) follow(appeared);
    }
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      watch_tree(path);
      moves.appeared.push_back(path);
    }
  }

  void read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    Moves moves;
    for (;;) {
      const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n < 0) throw_errno(folder.path(), "read inotify", errno);
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        absorb(*event, moves);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // A folder moved away and not back in the same read left the tree: its watches go. A folder
    // that appeared at such a path in the same read (moved out and back) is watched again.
    for (const auto& [cookie, path] : moves.away) forget_tree(path);
    if (moves.away.empty()) return;
    for (const Path& path : moves.appeared) {
      const bool under_forgotten =
          std::any_of(moves.away.begin(), moves.away.end(), [&](const auto& away) { return path.within(away.second); });
      if (under_forgotten) watch_tree(path);
    }
  }

  bool pending() const { return rescan || !changed.empty(); }

  WatchBatch take() {
    WatchBatch batch;
    batch.rescan = rescan;
    for (const Path& path : changed) {
      // Sorted, so a path's descendants follow it directly.
      if (!batch.changed.empty() && path.within(batch.changed.back())) continue;
      batch.changed.push_back(path);
    }
    changed.clear();
    rescan = false;
    first_event.reset();
    last_event.reset();
    return batch;
  }
};

Watcher::Watcher(const SyncFolder& folder, WatchTiming timing) : state_(std::make_unique<State>(folder, timing)) {
  state_->inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!state_->inotify) throw_errno(folder.path(), "inotify_init1", errno);
  struct stat root {};
  if (::fstat(folder.fd(), &root) != 0) throw_errno(folder.path(), "fstat", errno);
  state_->device = root.st_dev;
  state_->watch_tree(Path());
  // What the first walk met is no change: only what happens from now on is.
  state_->changed.clear();
  state_->first_event.reset();
  state_->last_event.reset();
  // A watch the first walk could not set is lost events already: the first batch asks for a rescan.
  if (state_->rescan) state_->touched();
}

Watcher::~Watcher() = default;

int Watcher::fd() const {
  return state_->inotify.get();
}

bool Watcher::watch_limited() const {
  return state_->limited;
}

std::size_t Watcher::watched_folders() const {
  return state_->folders.size();
}

WatchBatch Watcher::take() {
  state_->read_events();
  return state_->take();
}

WatchBatch Watcher::wait(std::chrono::milliseconds timeout, const Canceller* cancel) {
  State& s = *state_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    s.read_events();
    if (cancel != nullptr && cancel->cancelled()) {
      WatchBatch batch = s.take();
      batch.cancelled = true;
      return batch;
    }
    auto wake = deadline;
    if (s.pending()) wake = std::min({wake, *s.last_event + s.timing.quiet, *s.first_event + s.timing.longest});
    const auto now = Clock::now();
    if (now >= wake) return s.take();
    pollfd fds[2] = {{s.inotify.get(), POLLIN, 0}, {cancel != nullptr ? cancel->fd() : -1, POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) throw_errno(s.folder.path(), "poll", errno);
  }
}

}  // namespace redar::sync::local
