// A loopback TCP relay to one port that cuts the connection carrying the client's bytes past a
// budget (once, both directions at once), as a network that drops mid-upload: for a second after the
// cut it closes every new connection at once, then lets them pass untouched. It counts every byte
// the client sent through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace redar::sync::remote::testing {

class CuttingRelay {
 public:
  CuttingRelay(int target_port, std::uint64_t cut_after);
  ~CuttingRelay();
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  int port() const { return port_; }
  std::uint64_t sent_upstream() const { return upstream_; }
  bool has_cut() const { return cut_done_; }
  // The connections relayed so far.
  int connections() const { return connections_; }

 private:
  void accept_loop();
  void relay(int client);

  int target_port_;
  std::uint64_t cut_after_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  std::atomic<bool> cut_done_{false};
  std::atomic<std::int64_t> down_until_ns_{0};  // steady clock
  std::atomic<std::uint64_t> upstream_{0};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace redar::sync::remote::testing
