// The request-head scanner and the sign-in throttle's count of attempts in flight.
#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "http/request_head.hpp"

namespace redar {
namespace {

using http::RequestHead;
using State = RequestHead::State;

// Runs a table of inputs through scan_head, one call each, and compares state and status. Two of
// the complete heads are then scanned again to check the parsed fields.
TEST(RequestHead, ReadsFramingAndRefusesWhatBreaksTheLimits) {
  // The 300-character lines in the table pass max_line but stay under max_bytes, so they test the
  // line limit alone: 414 for the request line, 431 for a field.
  const http::HeadLimits limits{.max_bytes = 600, .max_line = 200, .max_fields = 4};
  struct Case {
    const char* what;
    std::string bytes;
    State state;
    // Stays 0 for partial and complete heads; a refusal carries the HTTP status to answer with.
    int status = 0;
  };
  const std::string line = "POST /api/x?y=1 HTTP/1.1\r\n";
  // The checks after the loop use indexes 2 and 3, so add new cases below those.
  std::vector<Case> cases = {
      {"a partial head", line + "Host: a\r\n", State::Incomplete},
      {"a partial line", "POST /api", State::Incomplete},
      {"complete", line + "Host: a\r\nContent-Length: 12\r\n\r\nbody", State::Complete},
      {"chunked", line + "transfer-encoding:  Chunked \r\n\r\n", State::Complete},
      {"too many fields", line + "a: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\ne: 5\r\n\r\n", State::Refused, 431},
      {"a long field line", line + "a: " + std::string(300, 'x') + "\r\n\r\n", State::Refused, 431},
      {"a long partial field line", line + "a: " + std::string(300, 'x'), State::Refused, 431},
      {"a long request line", "GET /" + std::string(300, 'x'), State::Refused, 414},
      {"a large head",
       line +
           [] {
             std::string f;
             // Each line is 193 characters, under max_line, and four fields are allowed. Together
             // they take 780 bytes, so max_bytes is the limit that refuses this head.
             for (int i = 0; i < 4; ++i) f += "f: " + std::string(190, 'x') + "\r\n";
             return f;
           }(),
       State::Refused, 431},
      {"a bare LF", "GET / HTTP/1.1\nHost: a\n\n", State::Refused, 400},
      {"no version", "GET /\r\n\r\n", State::Refused, 400},
      {"a folded line", line + "a: 1\r\n  2\r\n\r\n", State::Refused, 400},
      {"length and chunks", line + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", State::Refused, 400},
      {"two lengths", line + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", State::Refused, 400},
      {"a signed length", line + "Content-Length: +1\r\n\r\n", State::Refused, 400},
      {"another coding", line + "Transfer-Encoding: gzip, chunked\r\n\r\n", State::Refused, 400},
      {"chunked twice", line + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", State::Refused, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto head = http::scan_head(c.bytes, limits);
    EXPECT_EQ(head.state, c.state) << head.problem;
    EXPECT_EQ(head.status, c.status);
  }
  auto head = http::scan_head(cases[2].bytes, limits);
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.path, "/api/x");
  EXPECT_EQ(head.content_length, 12u);
  // The size covers the head with its blank line; the 4 bytes of "body" are left out.
  EXPECT_EQ(head.size, cases[2].bytes.size() - 4);
  // The value was "  Chunked ", so case and surrounding spaces must not matter.
  EXPECT_TRUE(http::scan_head(cases[3].bytes, limits).chunked);
}

TEST(LoginThrottle, AttemptsInFlightCountAsFailures) {
  auth::LoginThrottle throttle(3);
  auto now = auth::LoginThrottle::Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.begin("a", now).count(), 0);
  EXPECT_GT(throttle.begin("a", now).count(), 0);  // three in flight
  EXPECT_EQ(throttle.begin("b", now).count(), 0);  // another key is not affected
  // Leaves two in flight. The next begin succeeds only because the refused one above took no slot.
  throttle.cancel("a");
  EXPECT_EQ(throttle.begin("a", now).count(), 0);  // an undecided attempt is not a failure
  // Settles the three open attempts, turning them into three failures.
  for (int i = 0; i < 3; ++i) throttle.finish("a", false, now);
  EXPECT_EQ(throttle.begin("a", now).count(), 1);  // three failures: wait a second
  EXPECT_EQ(throttle.begin("a", now + std::chrono::seconds(1)).count(), 0);
  throttle.finish("a", true, now);
  EXPECT_EQ(throttle.begin("a", now).count(), 0);  // a success clears the count

  auth::LoginThrottle by_address(1, false);
  EXPECT_EQ(by_address.begin("x", now).count(), 0);
  // With a limit of 1, the next begin passes only if this success frees the slot.
  by_address.finish("x", true, now);
  EXPECT_EQ(by_address.begin("x", now).count(), 0);
  by_address.finish("x", false, now);
  EXPECT_EQ(by_address.begin("x", now).count(), 1);
  EXPECT_EQ(by_address.begin("x", now + std::chrono::seconds(1)).count(), 0);
  // Settles the attempt admitted a second later; the failure before it still counts at now.
  by_address.finish("x", true, now);
  EXPECT_GT(by_address.begin("x", now).count(), 0);  // a success does not clear this one
}

}  // namespace
}  // namespace redar
