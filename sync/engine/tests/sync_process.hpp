// A redar-sync process as the tests run it: in a scratch home of its own, with no session bus, its
// output into files of that home.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace redar::sync::engine::testing {

struct Ran {
  int code = -1;
  bool killed = false;  // ended by SIGKILL
  std::string out, err;
};

// Starts `args` (the executable first) with XDG_STATE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and HOME
// at `home`'s state/, data/, runtime/ and home/, standard output and error into `home`'s out and err.
pid_t spawn_in_home(std::vector<std::string> args, const std::filesystem::path& home);
// A file's whole content (empty when it cannot be read).
std::string read_whole(const std::filesystem::path& file);
// What a process started so ended with, from its wait status.
Ran ended_in_home(int status, const std::filesystem::path& home);

}  // namespace redar::sync::engine::testing
