// Small answers on one kept-alive connection, over a plain socket: each goes out at once. An answer
// written in two pieces with Nagle's algorithm on waits for the client's delayed ACK of the first
// piece (40 ms or more on Linux) before the second leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "service_process.hpp"

namespace redar::testing {
namespace {

class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  // Sends one request and reads its whole answer; returns the status line, or "" on failure.
  std::string exchange(const std::string& request) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
    std::string data;
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
      if (!receive(data)) return "";
    const auto head = data.substr(0, head_end);
    const auto at = head.find("Content-Length: ");
    if (at == std::string::npos) return "";
    const auto total = head_end + 4 + std::stoul(head.substr(at + 16));
    while (data.size() < total)
      if (!receive(data)) return "";
    if (data.size() != total) return "";  // nothing may follow an answer that was not asked for
    return head.substr(0, head.find("\r\n"));
  }

 private:
  bool receive(std::string& data) {
    char buf[4096];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
};

TEST(HttpKeepAlive, SmallAnswersOnOneConnectionDoNotWaitForAnAck) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  ASSERT_EQ(upload(c, token, "note.txt", "hello")->status, 201);

  RawConnection conn(svc.port());
  ASSERT_TRUE(conn.connected());
  const std::string head = "Host: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  const std::string requests[] = {"GET /api/redar/files/no-such-item HTTP/1.1\r\n" + head,
                                  "GET /api/redar/files?search=note HTTP/1.1\r\n" + head};
  const std::string statuses[] = {"HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"};
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(conn.exchange(requests[i % 2]), statuses[i % 2]) << "request " << i;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // The median stays far below the delayed-ACK wait even on a busy machine; a connection that
  // waits for the ACK takes 40 ms or more on every one of these requests.
  std::nth_element(ms.begin(), ms.begin() + 10, ms.end());
  EXPECT_LT(ms[10], 20.0);
}

}  // namespace
}  // namespace redar::testing
