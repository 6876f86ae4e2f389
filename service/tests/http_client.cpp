/*
 * A small blocking HTTP/1.1 client over one IPv4 socket that is kept open between requests. The
 * public methods build their arguments and go through send(), which writes the head and hands it
 * to exchange(); that connects when needed, streams the body from a provider and parses the
 * answer. sock_ is the shared state: -1 means no connection, and any failure or closing answer
 * puts it back there. One client therefore serves one request at a time.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace redar::testing {

std::string Reply::get_header_value(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string to_string(Failure failure) {
  switch (failure) {
    case Failure::None:
      return "no failure";
    case Failure::Connect:
      return "cannot connect";
    case Failure::Write:
      return "the request could not be sent";
    case Failure::Read:
      return "no answer";
  }
  return "unknown";
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : host_(std::move(other.host_)),
      port_(other.port_),
      sock_(other.sock_),
      read_timeout_(other.read_timeout_),
      write_timeout_(other.write_timeout_) {
  // Leaves the source without a socket, or its destructor would close the one just taken over.
  other.sock_ = -1;
}

HttpClient::~HttpClient() {
  disconnect();
}

bool HttpClient::connect() {
  sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
  // A failed socket() and a failed connect() share this exit, which returns sock_ to -1 so that
  // the next request starts afresh.
  if (sock_ < 0 || ::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    disconnect();
    return false;
  }
  // Head and body go out in separate writes; without this a small second one could wait for the
  // first to be acknowledged.
  int yes = 1;
  ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return true;
}

void HttpClient::disconnect() {
  if (sock_ >= 0) ::close(sock_);
  sock_ = -1;
}

// The timeout, in seconds, bounds each wait for room in the socket and not the whole transfer.
// send() may take only part of the data, hence the loop.
bool HttpClient::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    pollfd p{sock_, POLLOUT, 0};
    if (::poll(&p, 1, write_timeout_ * 1000) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    auto n = ::send(sock_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what one recv brings, up to 64 KiB. False stands for a timeout, an error and the peer's
// orderly close alike.
bool HttpClient::fill(std::string& into) {
  pollfd p{sock_, POLLIN, 0};
  if (::poll(&p, 1, read_timeout_ * 1000) <= 0) return false;
  char buf[65536];
  auto n = ::recv(sock_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

HttpResult HttpClient::send(const std::string& method, const std::string& path, const Headers& headers,
                            const std::string* type, std::size_t size, const BodyProvider& body) {
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: " + host_ + ":" + std::to_string(port_) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (type) head += "Content-Type: " + *type + "\r\n";
  // A request with a type states its length even when the body is empty, as "Content-Length: 0".
  if (type || size > 0) head += "Content-Length: " + std::to_string(size) + "\r\n";
  head += "\r\n";
  // A kept-alive connection the service has closed meanwhile fails at once: try a new one.
  const bool reused = sock_ >= 0;
  auto result = exchange(head, size, body, method == "HEAD");
  // The failed exchange has disconnected, so this one opens a new connection. The provider starts
  // again at offset 0 and must be able to give its bytes twice.
  if (!result && reused && result.error() != Failure::Connect) result = exchange(head, size, body, method == "HEAD");
  return result;
}

HttpResult HttpClient::exchange(const std::string& head, std::size_t size, const BodyProvider& body, bool head_only) {
  if (sock_ < 0 && !connect()) return Failure::Connect;
  bool sent = write_all(head.data(), head.size());
  DataSink sink;
  std::size_t offset = 0;
  // `offset` grows only after a complete write, so it tells the provider where to go on. A
  // provider may write less than is left and is then called again.
  sink.write = [&](const char* data, std::size_t n) {
    if (!write_all(data, n)) return false;
    offset += n;
    return true;
  };
  while (sent && offset < size) sent = body(offset, size - offset, sink);
  // A service that refuses a body may answer before taking all of it: read the answer anyway.
  std::string in;
  std::size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(in)) {
      disconnect();
      return sent ? Failure::Read : Failure::Write;
    }
  }
  Reply reply;
  const auto status_line_end = in.find("\r\n");
  // "HTTP/1." plus the minor digit and a space make nine characters, so the code starts at index
  // 9.
  if (in.rfind("HTTP/1.", 0) == 0 && status_line_end > 9) reply.status = std::atoi(in.c_str() + 9);
  std::size_t at = status_line_end + 2;
  // `end` is where the last header's line break starts; after that line `at` is end + 2 and the
  // loop stops.
  while (at < end) {
    auto eol = in.find("\r\n", at);
    auto line = in.substr(at, eol - at);
    at = eol + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace(line.substr(0, colon), value);
  }
  // What remains is the part of the body that arrived with the headers.
  in.erase(0, end + 4);
  const bool closing = reply.get_header_value("Connection") == "close";
  const auto length_text = reply.get_header_value("Content-Length");
  // These answers carry no body even when they state a length, as one to HEAD may; waiting for it
  // would run into the timeout.
  const bool bodiless = head_only || reply.status == 204 || reply.status == 304;
  if (!bodiless && !length_text.empty()) {
    const auto length = std::stoull(length_text);
    while (in.size() < length)
      if (!fill(in)) {
        disconnect();
        return Failure::Read;
      }
    reply.body = in.substr(0, length);
  } else if (!bodiless && closing) {
    // Without a length the body runs until the service closes the connection.
    while (fill(in)) {}
    reply.body = in;
  }
  // After a body cut short the service may still expect the rest, so the connection cannot carry
  // another request.
  if (closing || !sent) disconnect();
  return reply;
}

namespace {

// The provider refers to `body` without copying it, so the string must outlive the send() call
// that uses it.
BodyProvider from_string(const std::string& body) {
  return [&body](std::size_t offset, std::size_t length, DataSink& sink) {
    return sink.write(body.data() + offset, length);
  };
}

}  // namespace

HttpResult HttpClient::Get(const std::string& path, const Headers& headers) {
  return send("GET", path, headers, nullptr, 0, {});
}

HttpResult HttpClient::Post(const std::string& path, const std::string& body, const std::string& type) {
  return Post(path, Headers{}, body, type);
}

HttpResult HttpClient::Post(const std::string& path, const Headers& headers, const std::string& body,
                            const std::string& type) {
  return send("POST", path, headers, &type, body.size(), from_string(body));
}

HttpResult HttpClient::Post(const std::string& path, const Headers& headers, const FormItems& items) {
  static std::mt19937 random{std::random_device{}()};
  // Random digits make it unlikely that the boundary occurs inside an item's content, which is not
  // searched for it.
  const std::string boundary = "redar-test-" + std::to_string(random()) + std::to_string(random());
  std::string body;
  for (const auto& item : items) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
    body += "\r\n";
    if (!item.content_type.empty()) body += "Content-Type: " + item.content_type + "\r\n";
    body += "\r\n" + item.content + "\r\n";
  }
  // The two trailing dashes mark the end of the last part.
  body += "--" + boundary + "--\r\n";
  return Post(path, headers, body, "multipart/form-data; boundary=" + boundary);
}

HttpResult HttpClient::Post(const std::string& path, const Headers& headers, std::size_t size,
                            const BodyProvider& provider, const std::string& type) {
  return send("POST", path, headers, &type, size, provider);
}

HttpResult HttpClient::Put(const std::string& path, const Headers& headers, const std::string& body,
                           const std::string& type) {
  return send("PUT", path, headers, &type, body.size(), from_string(body));
}

HttpResult HttpClient::Delete(const std::string& path, const Headers& headers) {
  return send("DELETE", path, headers, nullptr, 0, {});
}

HttpResult HttpClient::Head(const std::string& path, const Headers& headers) {
  return send("HEAD", path, headers, nullptr, 0, {});
}

HttpResult HttpClient::Patch(const std::string& path, const Headers& headers, const std::string& body,
                             const std::string& type) {
  return send("PATCH", path, headers, &type, body.size(), from_string(body));
}

HttpResult HttpClient::Options(const std::string& path, const Headers& headers) {
  return send("OPTIONS", path, headers, nullptr, 0, {});
}

}  // namespace redar::testing
