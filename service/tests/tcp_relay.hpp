#pragma once
// A loopback TCP relay to one port, which a test can cut: every relayed connection is closed and
// new ones are refused, as when the server behind it goes down.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace redar::testing {

class TcpRelay {
 public:
  explicit TcpRelay(int target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // Closes the listening socket and every connection; returns once all are closed.
  void cut();

 private:
  void accept_loop();
  void relay(int client);

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> cut_{false};
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace redar::testing
