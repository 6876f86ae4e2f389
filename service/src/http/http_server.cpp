#include "http/http_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace redar::http {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// How often a connection waiting for its next request checks that the server still runs.
constexpr int kStopCheckMs = 50;

int to_ms(time_t sec, time_t usec) {
  return static_cast<int>(sec * 1000 + usec / 1000);
}

// Waits until the socket is ready for `events`; false on timeout or error.
bool wait_for(int sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(serv);
}

class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, int read_ms, int write_ms)
      : sock_(sock), read_ms_(read_ms), write_ms_(write_ms), buf_(new char[kBufferSize]) {}

  bool is_readable() const override { return start_ < end_ || wait_for(sock_, POLLIN, read_ms_); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (start_ == end_) {
      if (!wait_for(sock_, POLLIN, read_ms_)) return -1;
      // A large read goes straight to the caller; a small one fills the buffer.
      if (size >= kBufferSize) return receive(ptr, size);
      auto n = receive(buf_.get(), kBufferSize);
      if (n <= 0) return n;
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    auto n = std::min(size, end_ - start_);
    std::memcpy(ptr, buf_.get() + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      auto n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

  // Waits for the first byte of the next request, up to `timeout`, while `running` holds.
  template <class Running>
  bool next_request(std::chrono::seconds timeout, Running running) const {
    if (start_ < end_) return true;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      if (wait_for(sock_, POLLIN, kStopCheckMs)) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
  }

 private:
  ssize_t receive(char* into, std::size_t size) {
    for (;;) {
      auto n = ::recv(sock_, into, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  int sock_;
  int read_ms_;
  int write_ms_;
  std::unique_ptr<char[]> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

bool starts_with_form_data(const std::string& type) {
  constexpr std::string_view prefix = "multipart/form-data";
  if (type.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != prefix[i]) return false;
  return true;
}

// Runs before routing: a form body is handed on raw, its media type kept under kFormTypeHeader
// (a client's own header of that name is dropped first).
void move_form_type(httplib::Request& req) {
  req.headers.erase(kFormTypeHeader);
  auto it = req.headers.find("Content-Type");
  if (it == req.headers.end() || !starts_with_form_data(it->second)) return;
  auto type = std::move(it->second);
  req.headers.erase(it);
  req.headers.emplace(kFormTypeHeader, std::move(type));
}

}  // namespace

bool is_form_data(const httplib::Request& req) {
  return req.has_header(kFormTypeHeader);
}
std::string form_type(const httplib::Request& req) {
  return req.get_header_value(kFormTypeHeader);
}

bool Server::process_and_close_socket(socket_t sock) {
  // An answer goes out in more than one write (head, then body); without this, Nagle's algorithm
  // holds the second write back until the client's delayed ACK of the first, about 40 ms.
  int no_delay = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  ConnectionStream stream(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                          to_ms(write_timeout_sec_, write_timeout_usec_));
  const auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
  const std::function<void(httplib::Request&)> setup = move_form_type;
  bool ok = true;
  for (auto left = keep_alive_max_count_; left > 0; --left) {
    if (!stream.next_request(std::chrono::seconds(keep_alive_timeout_sec_), running)) break;
    bool closed = false;
    ok = process_request(stream, left == 1, closed, setup);
    if (!ok || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace redar::http
