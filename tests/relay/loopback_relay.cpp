/*
 * Accepts TCP connections on a loopback port and copies bytes both ways between each client and a
 * target port on the same machine, while a test refuses requests, cuts traffic or makes the relay
 * unreachable for a while. One thread accepts and starts a further thread per connection, which
 * either answers 503 or connects to the target and relays. The controls act through shared
 * counters and deadlines that those threads check between polls of at most 50 ms. Stopping joins
 * the acceptor first and then the connection threads.
 */
#include "loopback_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace redar::testing {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A stream socket may take only part of the data, so this loops until all is sent. MSG_NOSIGNAL
// turns a closed peer into a false result instead of a SIGPIPE that would end the process.
bool send_all(int fd, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

LoopbackRelay::LoopbackRelay(int target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port; getsockname then reads it back into port_.
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the relay could not listen on loopback");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackRelay::~LoopbackRelay() {
  stop();
}

// The budget is compared with the running upstream_ total, which is not reset here, so bytes
// relayed earlier count towards it.
void LoopbackRelay::cut_after(std::uint64_t bytes, std::chrono::milliseconds down_for) {
  cut_down_ms_ = down_for.count();
  cut_done_ = false;
  cut_budget_ = bytes;
}

void LoopbackRelay::sever(std::chrono::milliseconds down_for) {
  // The down time starts before the counter moves, so a client that reconnects as soon as its link
  // drops already finds the relay down.
  go_down(down_for);
  ++severed_;
}

void LoopbackRelay::go_down(std::chrono::milliseconds down_for) {
  const auto until = now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(down_for).count();
  auto current = down_until_ns_.load();
  // Only ever moves the deadline later: with 500 ms still to run, a call for 200 ms changes
  // nothing.
  while (current < until && !down_until_ns_.compare_exchange_weak(current, until)) {}
}

bool LoopbackRelay::down() const {
  return now_ns() < down_until_ns_;
}

void LoopbackRelay::set_tap(std::function<void(std::uint64_t)> tap) {
  std::lock_guard lock(tap_mutex_);
  tap_ = std::move(tap);
}

void LoopbackRelay::set_answer_tap(std::function<void(std::string_view)> tap) {
  std::lock_guard lock(tap_mutex_);
  answer_tap_ = std::move(tap);
}

void LoopbackRelay::stop() {
  if (stopping_.exchange(true)) return;
  // Once the acceptor is joined, nobody polls the listener and no link can be added, so closing it
  // and taking the list are final.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  std::list<Link> links;
  {
    std::lock_guard lock(mutex_);
    links.swap(links_);
  }
  for (auto& link : links) link.thread.join();
}

void LoopbackRelay::reap_finished() {
  std::lock_guard lock(mutex_);
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->done) {
      it->thread.join();
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
}

void LoopbackRelay::accept_loop() {
  while (!stopping_) {
    reap_finished();
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (down()) {
      ::close(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    // A list keeps its elements in place, so the reference the thread holds survives other
    // insertions, erasures and the swap in stop().
    auto& link = links_.emplace_back();
    link.thread = std::thread([this, client, &link] {
      serve(client);
      link.done = true;
    });
  }
}

void LoopbackRelay::serve(int client) {
  // fetch_sub returns the value before the subtraction: from 2, the next two connections see 2 and
  // 1 and are refused, the third sees 0 and is served.
  if (refusals_left_.fetch_sub(1) > 0) {
    refuse(client);
    ::close(client);
    return;
  }
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto target = loopback(target_port_);
  if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    if (server >= 0) ::close(server);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    return;
  }
  ++connections_;
  relay(client, server);
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  ::close(client);
  ::close(server);
}

void LoopbackRelay::refuse(int client) {
  // Reads the request's head, then answers it as a busy server does and closes the connection.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + std::to_string(retry_after_s_.load()) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send_all(client, busy.data(), busy.size());
  ++refused_;
  ::shutdown(client, SHUT_RDWR);
}

void LoopbackRelay::relay(int client, int server) {
  std::function<void(std::uint64_t)> tap;
  std::function<void(std::string_view)> answer_tap;
  {
    // Taps are copied once per connection, so a later change reaches only connections that start
    // afterwards, and the callbacks run without the lock.
    std::lock_guard lock(tap_mutex_);
    tap = tap_;
    answer_tap = answer_tap_;
  }
  // A link ends when the count differs from this value, so connections made after a sever are
  // unaffected by it.
  const auto severed_at_start = severed_.load();
  char buffer[64 * 1024];
  for (;;) {
    if (stopping_ || severed_ != severed_at_start) return;
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool upstream = side == 0;
      const ssize_t n = ::recv(upstream ? client : server, buffer, sizeof buffer, 0);
      // End of stream or an error on either side ends both directions; a half-close is not passed
      // on.
      if (n <= 0) return;
      std::size_t count = static_cast<std::size_t>(n);
      bool cut_here = false;
      if (upstream) {
        const auto before = upstream_.fetch_add(count);
        const auto budget = cut_budget_.load();
        // The first connection to cross the budget is cut with the rest of this read unsent.
        if (before + count > budget && !cut_done_.exchange(true)) {
          // With a budget of 1000, 900 bytes before and 300 read, 100 are forwarded and 200
          // dropped; if the total had already passed the budget, nothing is.
          count = static_cast<std::size_t>(budget > before ? budget - before : 0);
          cut_here = true;
          go_down(std::chrono::milliseconds(cut_down_ms_.load()));
        }
        // The tap gets the total including bytes a cut drops, and runs before the data is
        // forwarded.
        if (tap) tap(before + static_cast<std::uint64_t>(n));
      } else if (answer_tap) {
        answer_tap(std::string_view(buffer, count));
      }
      if (!send_all(upstream ? server : client, buffer, count) || cut_here) return;
    }
  }
}

}  // namespace redar::testing
