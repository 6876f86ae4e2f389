/*
 * Forwards bytes between loopback clients and a target port, with one thread accepting and one
 * more for each connection. The threads watch a shared flag between short polls, so a cut reaches
 * them without a signal. Descriptors recorded in the shared list are closed only after the threads
 * using them have been joined, so no thread can touch a reused number.
 */
#include "tcp_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace redar::testing {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

TcpRelay::TcpRelay(int target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = loopback(0);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the system choose; getsockname then writes the chosen port into `addr`.
  // The target is contacted only when a client connects.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("relay: cannot listen on loopback");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
  cut();
}

void TcpRelay::accept_loop() {
  while (!cut_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    // The cut may have come while this thread was in poll or accept; this client is not recorded,
    // so it is closed here.
    if (cut_) {
      ::close(client);
      break;
    }
    sockets_.push_back(client);
    threads_.emplace_back([this, client] { relay(client); });
  }
}

// Ends by shutting both sockets down, which the peers see at once, and leaves closing them to
// cut().
void TcpRelay::relay(int client) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = loopback(target_port_);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (server >= 0) ::close(server);
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sockets_.push_back(server);
  }
  char buf[64 * 1024];
  while (!cut_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      // Hang-ups and errors are read as well, so that read reports the end and the loop finishes.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = p[i].fd, to = i == 0 ? server : client;
      auto n = ::read(from, buf, sizeof buf);
      // The end of either direction ends the whole connection.
      if (n <= 0) {
        done = true;
        break;
      }
      // write may take only part: with 1000 bytes read and 400 written, the next round sends 600
      // from offset 400.
      for (ssize_t sent = 0; sent < n && !done;) {
        auto w = ::write(to, buf + sent, static_cast<std::size_t>(n - sent));
        if (w <= 0) done = true;
        sent += w > 0 ? w : 0;
      }
    }
    if (done) break;
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
}

void TcpRelay::cut() {
  // Only the first call does the work, so the destructor is harmless after an explicit cut.
  if (cut_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  // Joined outside the lock, because relay() may still need the mutex to record its server socket.
  // The acceptor has ended, so no thread is added after the swap.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  std::lock_guard lock(mutex_);
  for (int fd : sockets_) ::close(fd);
  sockets_.clear();
}

}  // namespace redar::testing
