#pragma once
// Lines about connections that a limit ended: at most one a minute per client address, with the
// number of the others since that address's previous line, so that a flood cannot flood the log.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace redar::http {

class LimitLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LimitLog(std::chrono::seconds period = std::chrono::seconds(60)) : period_(period) {}

  // Notes that `what` ended a connection from `address` and logs it as a warning; returns the
  // message logged, or "" when it is held back (counted for the address's next line).
  std::string note(const std::string& address, std::string_view what, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    Clock::time_point last;
    std::size_t held = 0;
  };
  std::chrono::seconds period_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace redar::http
