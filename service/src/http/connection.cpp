/*
 * Moves bytes between one client socket and the two sides that use it. The reception calls
 * receive_now() until a head is pending; begin_request() then sets the byte budget, and read()
 * hands out first what is buffered, then what the socket delivers. Unread bytes lie between start_
 * and end_ of the buffer, and those past the budget stay there for the next request.
 */
#include "http/connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace redar::http {

namespace {

// False on timeout or failure. An error or hang-up on the socket also counts as ready, so the recv
// or send that follows reports it. After a signal the full timeout starts again.
bool wait_for(int sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// On failure ip and port keep the values the caller gave them.
void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  // The numeric flags avoid a name lookup, which could block.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(serv);
}

const char* reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
  }
  return "Error";
}

}  // namespace

std::string refusal(int status, std::string_view message) {
  // dump() escapes quotes and control characters, but throws if the message is not valid UTF-8.
  auto body = nlohmann::json{{"error", message}}.dump();
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

Connection::Connection(int sock, int read_ms, int write_ms) : sock_(sock), read_ms_(read_ms), write_ms_(write_ms) {}

Connection::~Connection() {
  ::close(sock_);
}

// Growing also moves the pending bytes to the front. A buffer that is already large enough is left
// as it is, so start_ may stay above 0.
void Connection::ensure_buffer(std::size_t size) {
  if (capacity_ >= size) return;
  std::unique_ptr<char[]> bigger(new char[size]);
  if (end_ > start_) std::memcpy(bigger.get(), buf_.get() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  buf_ = std::move(bigger);
  capacity_ = size;
}

void Connection::release_idle_buffer() {
  if (start_ == end_) {
    buf_.reset();
    capacity_ = 0;
    start_ = end_ = 0;
  }
}

// The buffer doubles from 4 KiB to 64 KiB, and only when it is filled. Full means 64 KiB are
// pending unread; nothing more is then taken from the socket.
Connection::Fill Connection::receive_now() {
  ensure_buffer(kHeadBufferSize);
  // Moving the pending bytes forward frees the space of earlier requests before growth is
  // considered.
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == capacity_) {
    if (capacity_ == kBufferSize) return Fill::Full;
    ensure_buffer(std::min(kBufferSize, capacity_ * 2));
  }
  for (;;) {
    // There is room for at least one byte here, so a result of 0 can only mean that the peer has
    // closed its side.
    auto n = ::recv(sock_, buf_.get() + end_, capacity_ - end_, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Fill::Nothing : Fill::Closed;
    if (n == 0) return Fill::Closed;
    end_ += static_cast<std::size_t>(n);
    return Fill::Data;
  }
}

void Connection::begin_request(std::size_t head_size, std::uint64_t body_budget, bool too_large) {
  // The head counts too, as the worker reads it again through read(): a head of 300 bytes and a
  // budget of 1000 allow 1300.
  allowed_ = head_size + body_budget;
  consumed_ = 0;
  too_large_ = too_large;
}

bool Connection::is_readable() const {
  // Buffered bytes come first: the socket may stay silent when the whole request has already
  // arrived.
  return start_ < end_ || wait_for(sock_, POLLIN, read_ms_);
}

bool Connection::is_writable() const {
  return wait_for(sock_, POLLOUT, write_ms_);
}

ssize_t Connection::read(char* ptr, size_t size) {
  if (consumed_ >= allowed_) {
    // Past the head and the body the framing and the route allow.
    if (size > 0) too_large_ = true;
    return -1;
  }
  // Without this cut a read could run into the next request on the same connection.
  size = static_cast<size_t>(std::min<std::uint64_t>(size, allowed_ - consumed_));
  if (start_ == end_) {
    if (!wait_for(sock_, POLLIN, read_ms_)) return -1;
    // Resetting both marks lets the whole buffer be filled, and leaves ensure_buffer() nothing to
    // copy.
    start_ = end_ = 0;
    ensure_buffer(kBufferSize);
    // A large read goes straight to the caller; a small one fills the buffer.
    if (size >= kBufferSize) {
      auto n = receive(ptr, size);
      if (n > 0) consumed_ += static_cast<std::uint64_t>(n);
      return n;
    }
    // May receive more than the request is allowed; consumed_ grows only by what is handed out
    // below, and the rest stays pending.
    auto n = receive(buf_.get(), kBufferSize);
    if (n <= 0) return n;
    end_ = static_cast<std::size_t>(n);
  }
  auto n = std::min(size, end_ - start_);
  std::memcpy(ptr, buf_.get() + start_, n);
  start_ += n;
  consumed_ += n;
  return static_cast<ssize_t>(n);
}

// May send fewer bytes than asked; the caller has to go on from the returned count. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the process.
ssize_t Connection::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  for (;;) {
    auto n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void Connection::send_now(std::string_view bytes) {
  // Small answers fit in an empty socket buffer; whatever does not is dropped with the connection.
  while (!bytes.empty()) {
    auto n = ::send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

ssize_t Connection::receive(char* into, std::size_t size) {
  for (;;) {
    auto n = ::recv(sock_, into, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  address_of(sock_, true, ip, port);
}
void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  address_of(sock_, false, ip, port);
}

}  // namespace redar::http
