// The probe build of the host as a child process: started in a private home (its web data, and a
// handler for https addresses that opens nothing), its standard output collected line by line while
// the default main context spins.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace redar::testing {

class HostProcess {
 public:
  // `environment`: variables set for this process on top of the private home's.
  HostProcess(const std::string& executable, const std::vector<std::string>& arguments,
              const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~HostProcess();  // ends the process if it still runs
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  const std::vector<std::string>& lines() const { return lines_; }
  // Spins until a line equal to `line` has been printed; false when it never is.
  bool waitForLine(const std::string& line);
  bool printed(const std::string& line) const;
  // Spins until the process has ended; its exit status, or nothing when it did not end normally
  // (a signal) or not in time.
  std::optional<int> waitForExit();
  std::string describe() const;  // the output so far, for failure messages
  void sendSignal(int signal);

  void appendLine(std::string line) { lines_.push_back(std::move(line)); }
  void readNextLine();
  void endOfOutput() { outputEnded_ = true; }

 private:
  GSubprocess* process_ = nullptr;
  GDataInputStream* output_ = nullptr;
  GCancellable* cancellable_ = g_cancellable_new();
  std::vector<std::string> lines_;
  bool outputEnded_ = false;
  std::string startError_;
};

// A private home for the probes of this test run, removed at exit.
const std::string& privateHome();

}  // namespace redar::testing
