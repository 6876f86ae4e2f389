/*
 * Decides per client address whether a warning is written now or only counted; the table changes
 * under a lock and the log is written after its release.
 */
#include "http/limit_log.hpp"

#include "log/log.hpp"

namespace redar::http {

std::string LimitLog::note(const std::string& address, std::string_view what, Clock::time_point now) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    // Addresses quiet for a whole period are forgotten, so the table stays small.
    if (entries_.size() > 4096) std::erase_if(entries_, [&](const auto& e) { return now - e.second.last >= period_; });
    // A new address starts with held at 0 and skips the period check, so its first line is logged
    // at once.
    auto [it, fresh] = entries_.try_emplace(address, Entry{now, 0});
    auto& entry = it->second;
    if (!fresh && now - entry.last < period_) {
      ++entry.held;
      return {};
    }
    line = std::string(what) + " (client " + address + ")";
    if (entry.held > 0) line += "; " + std::to_string(entry.held) + " more from this client since the last line";
    entry.last = now;
    entry.held = 0;
  }
  log::warn(line);
  return line;
}

}  // namespace redar::http
