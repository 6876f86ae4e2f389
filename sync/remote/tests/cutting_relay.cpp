/*
 * Passes bytes between loopback clients and a target port, with one acceptor thread and a further
 * thread for each client it takes. A relay thread connects to the target, registers both sockets,
 * then polls and copies until a side ends, the budget is crossed or the relay is closing. The
 * mutex guards the lists of threads and sockets, while the flags, the counters and the end of the
 * down time are atomics read without it.
 */
#include "cutting_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace redar::sync::remote::testing {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

CuttingRelay::CuttingRelay(int target_port, std::uint64_t cut_after)
    : target_port_(target_port), cut_after_(cut_after) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose a free port, which getsockname then reads back for port().
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the relay could not listen");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

CuttingRelay::~CuttingRelay() {
  // The order matters: once the acceptor is joined, threads_ can't grow, so it is walked below
  // without the lock. The mutex must be free again before those joins, as a relay thread takes it
  // to unregister its sockets.
  closing_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mutex_);
    for (int s : sockets_) ::shutdown(s, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
}

void CuttingRelay::accept_loop() {
  while (!closing_) {
    pollfd p{listener_, POLLIN, 0};
    // The timeout bounds how long a change of closing_ can go unseen.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (std::chrono::steady_clock::now().time_since_epoch().count() < down_until_ns_) {
      ::close(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client] { relay(client); });
  }
}

void CuttingRelay::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto target = loopback(target_port_);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(client);
    if (server >= 0) ::close(server);
    return;
  }
  // Clients closed during the down time, or whose connection to the target failed, are not
  // counted.
  ++connections_;
  {
    std::lock_guard lock(mutex_);
    sockets_.push_back(client);
    sockets_.push_back(server);
  }
  char buffer[64 * 1024];
  bool open = true;
  while (open && !closing_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    for (int side = 0; side < 2 && open; ++side) {
      if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = side == 0 ? client : server;
      const int to = side == 0 ? server : client;
      const ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n <= 0) {
        open = false;
        break;
      }
      std::size_t count = static_cast<std::size_t>(n);
      if (side == 0) {
        const auto before = upstream_.fetch_add(count);
        // Past the budget, the first connection to cross it is cut with the rest of this read unsent.
        if (!cut_done_ && before + count > cut_after_ && !cut_done_.exchange(true)) {
          // With a budget of 1000, 900 bytes before and a read of 300, the first 100 still go out.
          // When two threads cross together, before can already be over the budget, and then
          // nothing of this read is sent.
          count = static_cast<std::size_t>(cut_after_ > before ? cut_after_ - before : 0);
          open = false;
          down_until_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               (std::chrono::steady_clock::now() + std::chrono::seconds(1)).time_since_epoch())
                               .count();
        }
      }
      for (std::size_t done = 0; done < count;) {
        const ssize_t w = ::send(to, buffer + done, count - done, MSG_NOSIGNAL);
        if (w <= 0) {
          open = false;
          break;
        }
        done += static_cast<std::size_t>(w);
      }
    }
  }
  // The descriptors leave the list before they are closed, under one lock, so the destructor can't
  // shut down a number the system has since given to another socket.
  std::lock_guard lock(mutex_);
  std::erase(sockets_, client);
  std::erase(sockets_, server);
  ::close(client);
  ::close(server);
}

}  // namespace redar::sync::remote::testing
