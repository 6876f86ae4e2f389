// A loopback front for the service: it answers the next connections it takes with 503 and
// Retry-After (as a service shedding load does), as many as it is told, and passes every other one
// through, counting the bytes the client sends and showing each running total to a tap, and each
// piece of the service's answers to another, before they go on (so that a test acts at an exact
// point of a transfer).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace redar::sync::engine::testing {

class ServiceFront {
 public:
  explicit ServiceFront(int target_port);
  ~ServiceFront();
  ServiceFront(const ServiceFront&) = delete;
  ServiceFront& operator=(const ServiceFront&) = delete;

  int port() const { return port_; }
  // New connections go to the service at this port from now on (one restarted elsewhere).
  void retarget(int port) { target_port_ = port; }
  // Refuses the next `count` connections.
  void refuse_next(int count) { refusals_left_ = count; }
  // How many connections it refused so far.
  int refused() const { return refused_; }
  std::uint64_t sent_upstream() const { return upstream_; }
  // Hears the running total of the client's bytes before each piece is passed on; set it before
  // the client connects.
  void set_tap(std::function<void(std::uint64_t total)> tap) { tap_ = std::move(tap); }
  // Hears each piece of the service's answers before it is passed on; set it likewise.
  void set_answer_tap(std::function<void(std::string_view piece)> tap) { answer_tap_ = std::move(tap); }

 private:
  void serve(int client);

  std::atomic<int> target_port_;
  std::atomic<int> refusals_left_{0};
  std::atomic<int> refused_{0};
  std::atomic<std::uint64_t> upstream_{0};
  std::function<void(std::uint64_t)> tap_;
  std::function<void(std::string_view)> answer_tap_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace redar::sync::engine::testing
