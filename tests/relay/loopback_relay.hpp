// A loopback TCP relay to one port for tests that break the way to a server. It passes every
// connection through untouched until told otherwise, counts the connections it relayed and the
// bytes the clients sent, and on demand:
//   - refuses the next connections with 503 and Retry-After (a server shedding load);
//   - cuts, once, the connection that carries the clients' bytes past a budget (a network dropping
//     mid-upload), then closes every new connection at once for a while;
//   - severs every connection now, and may close new ones for a while (a link that goes down);
//   - stops: closes its listening socket and every connection for good (the server gone).
// Taps hear each piece of the clients' bytes and of the server's answers before it is passed on, so
// that a test acts at an exact point of a transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace redar::testing {

class LoopbackRelay {
 public:
  explicit LoopbackRelay(int target_port);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  int port() const { return port_; }
  // Sends the connections made from now on to another port (a server started again elsewhere).
  void set_target(int target_port) { target_port_ = target_port; }

  // Answers the next `count` connections with 503 and `Retry-After: <retry_after_s>` (after reading
  // their request's head).
  void refuse_next(int count, int retry_after_s = 1) {
    retry_after_s_ = retry_after_s;
    refusals_left_ = count;
  }
  // Cuts the first connection whose bytes take the clients' total past `bytes` (the rest of that
  // read unsent, both ways at once), then closes new connections at once for `down_for`.
  void cut_after(std::uint64_t bytes, std::chrono::milliseconds down_for = std::chrono::seconds(1));
  // Closes every connection now; new ones are closed at once for `down_for`.
  void sever(std::chrono::milliseconds down_for = std::chrono::milliseconds(0));
  // Closes the listening socket and every connection; returns once all are closed. Connecting
  // afterwards is refused by the kernel.
  void stop();

  // Hears the clients' running byte total before each of their pieces is passed on.
  void set_tap(std::function<void(std::uint64_t total)> tap);
  // Hears each piece of the server's answers before it is passed on.
  void set_answer_tap(std::function<void(std::string_view piece)> tap);

  std::uint64_t sent_upstream() const { return upstream_; }
  bool has_cut() const { return cut_done_; }
  // Connections relayed to the server so far.
  int connections() const { return connections_; }
  // Connections answered with 503 so far.
  int refused() const { return refused_; }

 private:
  struct Link {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_loop();
  void serve(int client);
  void refuse(int client);
  void relay(int client, int server);
  bool down() const;
  void go_down(std::chrono::milliseconds down_for);
  void reap_finished();

  std::atomic<int> target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> severed_{0};  // bumped by each sever(); a link ends when it changes
  std::atomic<std::int64_t> down_until_ns_{0};
  std::atomic<int> refusals_left_{0};
  std::atomic<int> retry_after_s_{1};
  std::atomic<int> refused_{0};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> upstream_{0};
  std::atomic<std::uint64_t> cut_budget_{UINT64_MAX};
  std::atomic<std::int64_t> cut_down_ms_{0};
  std::atomic<bool> cut_done_{false};
  std::mutex tap_mutex_;
  std::function<void(std::uint64_t)> tap_;
  std::function<void(std::string_view)> answer_tap_;
  std::mutex mutex_;
  std::list<Link> links_;
  std::thread acceptor_;
};

}  // namespace redar::testing
