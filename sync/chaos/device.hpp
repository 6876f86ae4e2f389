// One device of the random test: a synced folder with its own home (state, data with the desktop's
// trash, runtime), each pass a `redar-sync run --once` process of its own that the test may start,
// wait for or kill at any moment.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync_process.hpp"

namespace redar::sync::chaos {

using PassEnd = engine::testing::Ran;

class Device {
 public:
  // `home` holds the device's state and data; the synced folder is `folder` (on a small file
  // system of its own, when the test mounted one there).
  Device(std::string name, std::filesystem::path home, std::filesystem::path folder);

  const std::string& name() const { return name_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Saves the account's session for `origin` where this device's passes read it.
  void sign_in(const std::string& origin, const std::string& email, const std::string& token) const;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Starts a pass, naming the service and the account; `follow`: `run` that stays (a pass at start,
  // then one on each change) instead of one pass.
  void start(const std::string& origin, const std::string& email, bool follow = false);
  // SIGTERM, then reaps the process.
  PassEnd terminate();
  PassEnd wait();
  // The pass's end when it has ended (reaped), else nothing; never blocks.
  std::optional<PassEnd> poll();
  // SIGKILL, then reaps the process.
  PassEnd kill();

  // The desktop's trashes this device's removals may go to: the home's and, on a folder of its own
  // file system, that file system's.
  std::vector<std::filesystem::path> trashes() const;

 private:
  std::string name_;
  std::filesystem::path home_, folder_;
  PassEnd ended(int status);

  pid_t pid_ = -1;
};

// A folder's tree: files as "path" -> SHA-256 hex, folders as "path/" -> "". The folder's marker
// and nothing else is left out.
std::map<std::string, std::string> tree_of(const std::filesystem::path& folder);

}  // namespace redar::sync::chaos
