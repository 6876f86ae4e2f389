/*
 * Runs redar-sync as child processes for one simulated device and reads back what its folder
 * holds. A device has at most one child: start() refuses while pid_ is set, and wait() and poll()
 * both finish in ended(), which clears it and collects the result from the device's home. A
 * session must have been saved by sign_in() for a pass to find one there. tree_of() stands apart
 * and turns a folder into a map of hashes that can be compared with the drive's.
 */
#include "device.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "digests.hpp"
#include "redar/sync/session_store.hpp"
#include "redar/sync/state_dir.hpp"
#include "sync_process.hpp"

namespace redar::sync::chaos {

namespace fs = std::filesystem;

namespace {}  // namespace

Device::Device(std::string name, fs::path home, fs::path folder)
    : name_(std::move(name)), home_(std::move(home)), folder_(std::move(folder)) {
  for (const char* sub : {"state", "data", "runtime", "home"}) fs::create_directories(home_ / sub);
  fs::create_directories(folder_);
}

// setenv changes the whole test process, so the paths below have to be worked out after it, and
// the variable keeps pointing at this device afterwards.
void Device::sign_in(const std::string& origin, const std::string& email, const std::string& token) const {
  // The session store names its file from XDG_STATE_HOME, as the pass will.
  ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
  make_private_dir(state_home());
  file_session_store(default_session_file())->save(SessionKey::of(origin, email), token);
}

void Device::start(const std::string& origin, const std::string& email, bool follow) {
  if (running()) throw std::logic_error(name_ + ": a pass is running already");
  // REDAR_CHAOS_SYNC_BINARY runs another build of redar-sync (a copy, left alone by rebuilds).
  const char* binary = std::getenv("REDAR_CHAOS_SYNC_BINARY");
  std::vector<std::string> args{binary && *binary ? binary : REDAR_SYNC_BINARY, "run", "--folder", folder_.string()};
  if (!follow) args.insert(args.end(), {"--once", "--allow-mass-removal"});
  // Every time: a first pass killed before it kept the folder's settings leaves none to reuse.
  args.insert(args.end(), {"--service", origin, "--email", email});
  pid_ = engine::testing::spawn_in_home(std::move(args), home_);
}

PassEnd Device::wait() {
  // With no child the result is an empty PassEnd, so terminate() and kill() can be called on a
  // stopped device.
  if (!running()) return {};
  int status = 0;
  ::waitpid(pid_, &status, 0);
  return ended(status);
}

std::optional<PassEnd> Device::poll() {
  if (!running()) return std::nullopt;
  int status = 0;
  // WNOHANG gives 0 while the child still runs; pid_ is then kept for a later call.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  return ended(status);
}

PassEnd Device::ended(int status) {
  // A reaped pid can be given to another process, so it must not stay here for a later kill() to
  // signal.
  pid_ = -1;
  return engine::testing::ended_in_home(status, home_);
}

PassEnd Device::terminate() {
  if (running()) ::kill(pid_, SIGTERM);
  return wait();
}

PassEnd Device::kill() {
  if (running()) ::kill(pid_, SIGKILL);
  return wait();
}

std::vector<fs::path> Device::trashes() const {
  std::vector<fs::path> places{home_ / "data" / "Trash" / "files"};
  // A folder on a file system of its own trashes to that file system's top.
  const auto top = folder_.parent_path();
  places.push_back(top / (".Trash-" + std::to_string(::getuid())) / "files");
  places.push_back(top / ".Trash" / std::to_string(::getuid()) / "files");
  return places;
}

std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), folder).string();
    if (rel == ".redar-sync") continue;
    // The link test comes first because is_directory() follows links and would list a linked
    // folder as a real one.
    if (it->is_symlink())
      tree[rel] = "symlink";
    else if (it->is_directory())
      tree[rel + "/"] = "";
    else
      tree[rel] = redar::testing::sha256_hex(engine::testing::read_whole(it->path()));
  }
  return tree;
}

}  // namespace redar::sync::chaos
