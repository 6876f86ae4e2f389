// `redar-sync run`: the folder's record, the session and the journal, then one pass (`--once`) or
// passes as either side changes until SIGTERM or SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <thread>

#include "commands.hpp"
#include "redar/sync/engine/follow.hpp"
#include "redar/sync/engine/pass.hpp"
#include "redar/sync/engine/synced_folder.hpp"
#include "redar/sync/journal.hpp"
#include "redar/sync/session_store.hpp"

namespace redar::sync::cli {

namespace {

namespace fs = std::filesystem;

// Ends the follower on SIGTERM or SIGINT: the signals are blocked in every thread (main() blocks
// them before any thread starts) and read from a signalfd by a thread of their own, which also ends
// when told through its pipe.
class StopOnSignal {
 public:
  explicit StopOnSignal(engine::Follower& follower) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd_ < 0 || ::pipe2(done_, O_CLOEXEC) != 0) throw std::runtime_error("cannot watch for signals");
    thread_ = std::thread([this, &follower] {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {done_[0], POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0) {}
      if (fds[0].revents & POLLIN) follower.stop();
    });
  }
  ~StopOnSignal() {
    [[maybe_unused]] const auto n = ::write(done_[1], "x", 1);
    thread_.join();
    ::close(signal_fd_), ::close(done_[0]), ::close(done_[1]);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  int signal_fd_ = -1;
  int done_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

int run(const RunOptions& options, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (!fs::is_directory(options.folder, ec)) {
    err << "redar-sync: " << options.folder.string() << " is not a folder\n";
    return 1;
  }
  try {
    engine::refuse_own_folders(options.folder);
    const SyncIdentity identity = engine::identity_for(options.folder, options.service, options.email);
    const auto token = open_session_store()->load(SessionKey::of(identity.service, identity.email));
    if (!token)
      throw engine::FolderRefused("no session for " + identity.email + " at " + identity.service +
                                  ": run redar-sync login --service " + identity.service + " --email " +
                                  identity.email);
    auto synced = engine::open_synced(options.folder, identity);
    remote::ClientOptions client_options;
    client_options.origin = identity.service;
    remote::DriveClient client(client_options, *token);
    if (!options.once) {
      engine::Follower follower(synced.journal, client, synced.folder);
      {
        StopOnSignal stop(follower);
        follower.run();
      }
      return 0;
    }
    engine::PassOptions pass_options;
    pass_options.allow_mass_removal = options.allow_mass_removal;
    const auto report = engine::run_pass(synced.journal, client, synced.folder, pass_options);
    if (report.status.state != PassState::idle) {
      err << "redar-sync: " << report.line << "\n";
      return 1;
    }
    out << "in sync (" << report.operations << (report.operations == 1 ? " operation" : " operations") << ")\n";
    return 0;
  } catch (const JournalBusy&) {
    err << "redar-sync: another redar-sync is syncing " << options.folder.string() << "\n";
  } catch (const std::exception& e) {
    err << "redar-sync: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace redar::sync::cli
