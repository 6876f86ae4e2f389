// The access log and the Date header of a real service over real sockets: one line per answered
// request, with its status and size, including what the connection layer refuses by itself, and
// never a signed link's signature or a sign-in's token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "raw_client.hpp"
#include "service_process.hpp"
#include "text/time_text.hpp"

namespace redar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The log once it holds `lines` lines: a line is written right after its answer went out, which the
// client may have read whole a moment before.
std::string log_with_lines(const fs::path& path, std::size_t lines) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text = read_all(path);
    if (count_of(text, "\n") >= lines) break;
    std::this_thread::sleep_for(50ms);
  }
  return text;
}

TEST(HttpAccessLog, EachAnsweredRequestIsOneLineWithoutItsSecrets) {
  const auto path = fs::temp_directory_path() / ("redar-access-e2e-" + std::to_string(::getpid()) + ".log");
  fs::remove(path);
  ServiceProcess svc({"--access-log", path.string()});
  const std::string password = "correct horse battery";
  auto token = svc.add_user("a@x.test", std::nullopt, password);
  auto c = svc.client();
  const auto bytes = random_bytes(100000, 3);
  auto uid = body_of(upload(c, token, "a.bin", bytes))["uid"].get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  const auto link = url.substr(svc.origin().size());
  const auto sig = link.substr(link.find("sig=") + 4);
  ASSERT_GT(sig.size(), 8u) << link;
  auto download = c.Get(link);
  ASSERT_EQ(download->status, 200);
  ASSERT_EQ(download->body, bytes);
  // Refused by the connection itself: a head the parser cannot read, with a quote meant to end the
  // field early and a line of its own.
  {
    RawClient raw(svc.port());
    ASSERT_TRUE(raw.send("GET /x\" 200 0 \x01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(raw.answer().status, 400);
  }
  {
    RawClient raw(svc.port());
    ASSERT_TRUE(raw.send("GET /api/redar/files HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(40000, 'x')));
    EXPECT_EQ(raw.answer().status, 431);
  }

  const auto download_line = link.substr(0, link.find("sig=") + 4) + "-";
  const auto text = log_with_lines(path, 6);
  EXPECT_EQ(count_of(text, "\"GET " + download_line + " HTTP/1.1\" 200 " + std::to_string(bytes.size()) + " "), 1u)
      << text;
  EXPECT_EQ(count_of(text, "\"GET /api/redar/files/" + uid + " HTTP/1.1\" 200 "), 1u) << text;
  EXPECT_EQ(count_of(text, "\"POST /api/redar/files HTTP/1.1\" 201 "), 1u) << text;
  EXPECT_EQ(count_of(text, "\"POST /api/auth/login HTTP/1.1\" 200 "), 1u) << text;
  EXPECT_EQ(count_of(text, "\" 400 "), 1u) << text;
  EXPECT_EQ(count_of(text, "\"GET /api/redar/files HTTP/1.1\" 431 "), 1u) << text;
  EXPECT_EQ(text.find(sig), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  // Six requests, six lines, each of the one shape: nothing a client sent began a line of its own.
  const std::regex shape(
      R"(127\.0\.0\.1 - - \[\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d \+0000\] "[^"]*" \d{3} \d+ \d+\.\d{4})");
  std::istringstream lines(text);
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(n, 6u) << text;
  fs::remove(path);
}

TEST(HttpAccessLog, EveryAnswerCarriesTheDate) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const std::regex imf_fixdate(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  auto near_now = [](const std::string& date) {
    const auto now = std::time(nullptr);
    for (auto t = now - 2; t <= now + 1; ++t) {
      if (date == text::http_date(std::chrono::system_clock::from_time_t(t))) return true;
    }
    return false;
  };
  auto uid = body_of(upload(c, token, "a.txt", "hello"))["uid"].get<std::string>();
  for (const auto& path : {std::string("/api/redar/files"), "/api/redar/files/" + uid, std::string("/no/route")}) {
    auto r = c.Get(path, bearer(token));
    ASSERT_TRUE(r) << path;
    const auto date = r->get_header_value("Date");
    EXPECT_TRUE(std::regex_match(date, imf_fixdate)) << path << ": " << date;
    EXPECT_TRUE(near_now(date)) << path << ": " << date;
  }
  // A file's answer, and one the connection refuses by itself.
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  auto file = c.Get(url.substr(svc.origin().size()));
  ASSERT_EQ(file->status, 200);
  EXPECT_TRUE(near_now(file->get_header_value("Date")));
  RawClient raw(svc.port());
  ASSERT_TRUE(raw.send("NOT A REQUEST\r\n\r\n"));
  const auto refused = raw.answer();
  EXPECT_EQ(refused.status, 400);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(refused.head, m, std::regex("\r\nDate: ([^\r]*)\r\n"))) << refused.head;
  EXPECT_TRUE(near_now(m[1])) << refused.head;
}

}  // namespace
}  // namespace redar::testing
