// Small answers on one kept-alive connection, over a plain socket: each goes out at once. An answer
// written in two pieces with Nagle's algorithm on waits for the client's delayed ACK of the first
// piece (40 ms or more on Linux) before the second leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

TEST(HttpKeepAlive, SmallAnswersOnOneConnectionDoNotWaitForAnAck) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  ASSERT_EQ(upload(c, token, "note.txt", "hello")->status, 201);

  RawClient conn(svc.port());
  const std::string head = "Host: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  const std::string requests[] = {"GET /api/redar/files/no-such-item HTTP/1.1\r\n" + head,
                                  "GET /api/redar/files?search=note HTTP/1.1\r\n" + head};
  const std::string statuses[] = {"HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"};
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.send(requests[i % 2])) << "request " << i;
    const auto a = conn.answer();
    ASSERT_EQ(a.head.substr(0, a.head.find("\r\n")), statuses[i % 2]) << "request " << i;
    ASSERT_NE(a.head.find("Content-Length: "), std::string::npos) << "request " << i;
    // Nothing may follow an answer that was not asked for.
    ASSERT_FALSE(conn.readable(std::chrono::milliseconds(0))) << "request " << i;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // The median stays far below the delayed-ACK wait even on a busy machine; a connection that
  // waits for the ACK takes 40 ms or more on every one of these requests.
  std::nth_element(ms.begin(), ms.begin() + 10, ms.end());
  EXPECT_LT(ms[10], 20.0);
}

}  // namespace
}  // namespace redar::testing
