#pragma once
// The time a client may take for the next read or write of a body or an answer: at most `idle`
// without progress, and, counted over the time spent waiting for the client only, no fewer than
// `min_rate` bytes per second once the first idle window has passed (like Apache's
// mod_reqtimeout "body=20,MinRate=500": one more second is granted per min_rate bytes).
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace redar::http {

class RateLimit {
 public:
  using Duration = std::chrono::steady_clock::duration;
  RateLimit(std::chrono::seconds idle, std::uint64_t min_rate) : idle_(idle), min_rate_(min_rate) {}

  // How long the next operation may wait; zero or less: the client is already too slow.
  Duration next_wait() const {
    if (min_rate_ == 0) return idle_;
    const auto earned = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(static_cast<double>(bytes_) / static_cast<double>(min_rate_)));
    return std::min<Duration>(idle_, idle_ + earned - waited_);
  }
  // After an operation: how long it waited for the client and how many bytes it moved.
  void record(Duration waited, std::uint64_t bytes) {
    waited_ += waited;
    bytes_ += bytes;
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  Duration idle_;
  std::uint64_t min_rate_;
  Duration waited_{};
  std::uint64_t bytes_ = 0;
};

}  // namespace redar::http
