// A loopback front for the service that answers the next connections it takes with 503 and
// Retry-After (as a service shedding load does), as many as it is told, and passes every other one
// through untouched.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace redar::sync::engine::testing {

class ThrottlingFront {
 public:
  explicit ThrottlingFront(int target_port);
  ~ThrottlingFront();
  ThrottlingFront(const ThrottlingFront&) = delete;
  ThrottlingFront& operator=(const ThrottlingFront&) = delete;

  int port() const { return port_; }
  // Refuses the next `count` connections.
  void refuse_next(int count) { refusals_left_ = count; }
  // How many connections it refused so far.
  int refused() const { return refused_; }

 private:
  void serve(int client);

  int target_port_;
  std::atomic<int> refusals_left_{0};
  std::atomic<int> refused_{0};
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace redar::sync::engine::testing
