/*
 * Speaks HTTP by hand over one IPv4 loopback socket, so a test controls which bytes go out and
 * when anything is read. answer() collects received bytes in buffered_ and cuts one response off
 * its front, leaving the rest for the next call. closed() discards what it reads, so it belongs
 * after the last answer a test wants, while bytes_until_closed() counts the buffered bytes too.
 */
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace redar::testing {

RawClient::RawClient(int port, const std::string& from, int receive_buffer) {
  sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Has to come before connect, since the TCP window scaling is settled in the handshake.
  if (receive_buffer > 0) ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in local{};
  // The port stays 0, so the kernel picks one; only the source address is fixed, and that is what
  // the service sees as its peer.
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  if (sock_ < 0 || ::bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    throw std::runtime_error("cannot bind a client socket to " + from);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock_ < 0 || ::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot connect to the service");
}

RawClient::~RawClient() {
  if (sock_ >= 0) ::close(sock_);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The 10 s start anew for each piece, so a slow reader is tolerated as long as it keeps taking
    // something.
    pollfd p{sock_, POLLOUT, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // process. send() may take only part of the bytes; the loop sends the rest.
    auto n = ::send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::readable(std::chrono::milliseconds wait) {
  // poll() knows nothing of bytes already moved out of the socket, so they are checked first.
  if (!buffered_.empty()) return true;
  pollfd p{sock_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

RawAnswer RawClient::answer(std::chrono::milliseconds wait) {
  RawAnswer a;
  const auto until = std::chrono::steady_clock::now() + wait;
  auto fill = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(left)) return false;
    char buf[65536];
    auto n = ::recv(sock_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  // If the head never completes, the status stays 0 and the partial bytes remain in buffered_.
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return a;
  a.head = buffered_.substr(0, end + 4);
  buffered_.erase(0, end + 4);
  // "HTTP/1.1 " is nine characters long, so atoi starts at the status code and stops at the space
  // after it.
  if (a.head.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(a.head.c_str() + 9);
  std::size_t length = 0;
  // The value starts 16 characters on, and stoul stops at the CR. Without this header the length
  // stays 0 and the body comes back empty.
  if (auto at = a.head.find("Content-Length: "); at != std::string::npos) length = std::stoul(a.head.substr(at + 16));
  // A body cut short is still returned, with the status set, so a test that cares must check its
  // size.
  while (buffered_.size() < length)
    if (!fill()) break;
  a.body = buffered_.substr(0, length);
  buffered_.erase(0, std::min(length, buffered_.size()));
  return a;
}

bool RawClient::closed(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Worked out afresh each round, so data that keeps arriving does not extend the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{sock_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    // Unread data also makes the socket readable, so it has to be drained before the end of the
    // stream (0) or a reset (negative) shows.
    auto n = ::recv(sock_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

std::int64_t RawClient::bytes_until_closed(std::chrono::milliseconds wait) {
  std::int64_t total = static_cast<std::int64_t>(buffered_.size());
  buffered_.clear();
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{sock_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char buf[65536];
    auto n = ::recv(sock_, buf, sizeof buf, 0);
    if (n <= 0) return total;
    total += n;
  }
}

// Linux writes the line as "VmRSS: 1234 kB"; stoll skips the blanks and stops at the unit. Without
// such a line, as when the process is gone, the result is -1.
std::int64_t rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

}  // namespace redar::testing
