// GET /api/redar/changes/wait against the real service: its refusals, an answer at once for a change
// already made, false at the timeout, true when a change commits (through this instance, and on
// PostgreSQL through another one), on a kept-alive connection with the app's CORS and a line in the
// access log like any answer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

using namespace std::chrono_literals;

// The cursor after every change so far: the feed followed to its end.
std::string cursor_now(HttpClient& c, const std::string& token) {
  std::string cursor;
  for (;;) {
    auto r = c.Get("/api/redar/changes?limit=1000" + (cursor.empty() ? "" : "&cursor=" + cursor), bearer(token));
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    if (!r || r->status != 200) return cursor;
    const auto page = body_of(r);
    cursor = page.at("cursor").get<std::string>();
    if (!page.at("hasMore").get<bool>()) return cursor;
  }
}

std::string wait_request(const std::string& token, const std::string& query, const std::string& more = "") {
  return "GET /api/redar/changes/wait" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\n" + more + "\r\n";
}

TEST(HttpChangesWait, RefusesTimeoutsOutOfRangeAndCursorsTheFeedDoesNotServe) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const auto cursor = cursor_now(c, token);
  struct Case {
    std::string query;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"?timeout=0", 400, "bad_request"},
      {"?timeout=91", 400, "bad_request"},
      {"?timeout=-5", 400, "bad_request"},
      {"?timeout=1.5", 400, "bad_request"},
      {"?timeout=ten", 400, "bad_request"},
      {"?timeout=", 400, "bad_request"},
      {"?cursor=" + cursor + "&timeout=100000000000", 400, "bad_request"},
      {"?cursor=not-a-cursor&timeout=1", 410, "cursor_expired"},
      {"?cursor=&timeout=1", 410, "cursor_expired"},
      // A cursor of the feed with its text cut short is no cursor.
      {"?cursor=" + cursor.substr(0, cursor.size() / 2) + "&timeout=1", 410, "cursor_expired"},
  };
  for (const auto& k : cases) {
    auto r = c.Get("/api/redar/changes/wait" + k.query, bearer(token));
    ASSERT_TRUE(r) << k.query;
    EXPECT_EQ(r->status, k.status) << k.query << ": " << r->body;
    EXPECT_EQ(body_of(r).value("code", ""), k.code) << k.query;
  }
  auto r = c.Get("/api/redar/changes/wait?cursor=" + cursor + "&timeout=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST(HttpChangesWait, AnswersAtOnceAtTheTimeoutOrWhenAChangeCommits) {
  const auto log = std::filesystem::temp_directory_path() / ("redar-wait-log-" + std::to_string(::getpid()));
  ServiceProcess svc({"--access-log", log.string()});
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const auto start = cursor_now(c, token);
  ASSERT_EQ(create_folder(c, token, "before")->status, 201);
  // Something after the cursor already: true at once (well before its 60 s).
  {
    RawClient client(svc.port());
    ASSERT_TRUE(client.send(wait_request(token, "?cursor=" + start + "&timeout=60")));
    const auto a = client.answer(10s);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"changes":true})");
  }
  // Nothing after it: false after the timeout, on a connection kept alive, with the app's CORS.
  const auto now = cursor_now(c, token);
  RawClient client(svc.port());
  ASSERT_TRUE(client.send(wait_request(token, "?cursor=" + now + "&timeout=1", "Origin: redar://localhost\r\n")));
  EXPECT_FALSE(client.readable(500ms)) << "answered before its timeout";
  auto a = client.answer(10s);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"changes":false})");
  EXPECT_NE(a.head.find("Access-Control-Allow-Origin: redar://localhost"), std::string::npos) << a.head;
  EXPECT_NE(a.head.find("Connection: keep-alive"), std::string::npos) << a.head;
  // The next wait on the same connection, then a change: true.
  ASSERT_TRUE(client.send(wait_request(token, "?cursor=" + now)));
  EXPECT_FALSE(client.readable(300ms)) << "answered with nothing new";
  ASSERT_EQ(create_folder(c, token, "after")->status, 201);
  a = client.answer(10s);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"changes":true})");
  // Each answer is a line of the access log, as any is, written once the answer has gone out.
  std::string text;
  std::size_t lines = 0;
  for (const auto until = std::chrono::steady_clock::now() + 10s; lines < 3 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    std::ifstream in(log);
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
    lines = 0;
    for (std::size_t at = 0; (at = text.find("GET /api/redar/changes/wait", at)) != std::string::npos; ++at) ++lines;
  }
  EXPECT_EQ(lines, 3u) << text;
  svc.stop();
  std::filesystem::remove(log);
}

TEST(HttpChangesWaitOnBackends, AChangeThroughOneInstanceWakesAWaiterOnTheOther) {
  ServiceProcess first;
  if (!first.remote()) GTEST_SKIP() << "two instances share only PostgreSQL and S3 (REDAR_SERVICE_BACKENDS)";
  ServiceProcess second(first, {});
  auto token = first.add_user("a@x.test");
  auto one = first.client();
  auto other = second.client();
  for (int round = 0; round < 3; ++round) {
    const auto cursor = cursor_now(other, token);
    RawClient client(second.port());
    ASSERT_TRUE(client.send(wait_request(token, "?cursor=" + cursor + "&timeout=60")));
    EXPECT_FALSE(client.readable(200ms)) << "round " << round << ": answered with nothing new";
    ASSERT_EQ(create_folder(one, token, "from the first " + std::to_string(round))->status, 201);
    const auto a = client.answer(10s);
    EXPECT_EQ(a.body, R"({"changes":true})") << "round " << round;
  }
}

}  // namespace
}  // namespace redar::testing
