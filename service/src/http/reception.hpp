#pragma once
// The reception: one thread that watches every connection no worker is serving (new ones, and
// kept-alive ones between requests) with epoll, and gathers each request head until it is complete.
// Only then is the connection handed to a worker, so idle or trickling clients hold no worker.
// A head must arrive whole within the head deadline (408 otherwise); one over the limits is refused
// at once (400, 414, 431). Connections being closed are also held here while their remaining
// input is read away for a short while, so that the client sees the answer before the close.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/connection.hpp"
#include "http/request_head.hpp"

namespace redar::http {

struct ReceptionSettings {
  HeadLimits limits;
  std::chrono::milliseconds head_timeout{10000};  // from the head's first byte (or the accept) to its end
  std::chrono::milliseconds idle_timeout{5000};   // a kept-alive connection waiting for a request
  std::size_t max_connections = 1000;             // connections waiting here; more are closed at once
};

class Reception {
 public:
  using Ready = std::function<void(std::shared_ptr<Connection>)>;
  Reception(ReceptionSettings settings, Ready ready);
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // From any thread. A new connection, or one whose worker finished a request and keeps it open.
  void wait_for_request(std::shared_ptr<Connection> connection, bool fresh);
  // From any thread: the connection ends; its unread input is discarded for a short while.
  void close(std::shared_ptr<Connection> connection);
  void stop();

 private:
  enum class Phase { Idle, Head, Closing };
  struct Entry {
    std::shared_ptr<Connection> connection;
    Phase phase = Phase::Idle;
    std::chrono::steady_clock::time_point deadline;
  };
  void run();
  void wake();  // makes run() look up from epoll_wait
  void hand_in(std::shared_ptr<Connection> connection, Phase phase);
  void take_incoming();
  void admit(std::shared_ptr<Connection> connection, Phase phase);
  void on_readable(int fd);
  void check(int fd, Entry& entry);
  void start_closing(int fd, Entry& entry, std::string_view answer);
  void forget(int fd);

  ReceptionSettings settings_;
  Ready ready_;
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<Connection>, Phase>> incoming_;
  std::unordered_map<int, Entry> entries_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace redar::http
