/*
 * Runs a program in a child process with its environment pointed at a scratch home, and reads back
 * how it ended. The caller waits for the child between spawn_in_home() and ended_in_home(), and
 * passes on the wait status. Output travels through two files in that home, so both calls need the
 * same one.
 */
#include "sync_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace redar::sync::engine::testing {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn_in_home(std::vector<std::string> args, const fs::path& home) {
  const std::string out = (home / "out").string(), err = (home / "err").string();
  const std::string state = (home / "state").string(), data = (home / "data").string();
  const std::string runtime = (home / "runtime").string(), user_home = (home / "home").string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Truncated at each start, so a run's output has to be read before the next run in this home.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1), ::dup2(e, 2);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("HOME", user_home.c_str(), 1);
    // No session bus: the session comes from the file store.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

Ran ended_in_home(int status, const fs::path& home) {
  Ran ran;
  // A process ended by a signal has no exit code and gets -1; 127 also stands for an execv that
  // failed.
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  ran.out = read_whole(home / "out");
  ran.err = read_whole(home / "err");
  return ran;
}

}  // namespace redar::sync::engine::testing
