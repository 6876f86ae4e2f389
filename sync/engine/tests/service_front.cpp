/*
 * Listens on a loopback port and gives each accepted connection a thread, which either answers 503
 * or relays bytes to the target port. A relayed connection uses a second thread for the answers,
 * so the two taps run on different threads, each before its piece is sent on. Registered sockets
 * are only shut down while threads run and closed after the joins, so no thread is left using a
 * number that has been reused.
 */
#include "service_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace redar::sync::engine::testing {

namespace {

sockaddr_in loopback_port(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Copies bytes one way until either side ends, then ends both ways of both sockets; `seen` hears
// of each piece before it goes on.
void pump(int from, int to, const std::function<void(std::string_view)>& seen) {
  char buffer[32 * 1024];
  for (;;) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    seen(std::string_view(buffer, static_cast<std::size_t>(n)));
    // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the test
    // process.
    if (::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
  }
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

}  // namespace

ServiceFront::ServiceFront(int target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  auto address = loopback_port(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the front could not listen");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;  // the listener was shut down
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      threads_.emplace_back([this, client] { serve(client); });
    }
  });
}

ServiceFront::~ServiceFront() {
  ::shutdown(listener_, SHUT_RDWR);
  // Joined first, so no socket or thread is added while the rest are ended.
  acceptor_.join();
  ::close(listener_);
  {
    // Released before the joins, since a serve() about to register its server socket needs this
    // mutex to finish.
    std::lock_guard lock(mutex_);
    for (int s : sockets_) ::shutdown(s, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int s : sockets_) ::close(s);
}

void ServiceFront::serve(int client) {
  // fetch_sub gives the value before subtracting: after refuse_next(2), connections see 2, 1 and
  // 0, and the third passes.
  if (refusals_left_.fetch_sub(1) > 0) {
    // Reads the request's head, then refuses it and closes the connection.
    std::string head;
    char buffer[4096];
    // Searches all bytes so far, because the blank line may be split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    static constexpr char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(client, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
    ++refused_;
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto target = loopback_port(target_port_);
  if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    // Not in sockets_ yet, so the destructor would not close it.
    if (server >= 0) ::close(server);
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sockets_.push_back(server);
  }
  std::thread back([this, client, server] {
    pump(server, client, [this](std::string_view piece) {
      if (answer_tap_) answer_tap_(piece);
    });
  });
  pump(client, server, [this](std::string_view piece) {
    // The total spans all connections and includes this piece: pieces of 100 and 50 bytes report
    // 100, then 150.
    const auto total = upstream_ += piece.size();
    if (tap_) tap_(total);
  });
  back.join();
}

}  // namespace redar::sync::engine::testing
