// The access log's lines and the Date header's text, without a service: the Common Log Format with
// the time taken, the secrets of request lines replaced, the bytes a client could forge a line with
// escaped, and lines from many threads whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/access_log.hpp"
#include "http/session_date.hpp"
#include "text/time_text.hpp"

namespace redar::testing {
namespace {

namespace fs = std::filesystem;
using http::AccessLog;

TEST(AccessLog, RequestLinesKeepNoSecretAndNoForgedLine) {
  // A share token's shape: 43 characters of base64url.
  const std::string kToken = "Zk9v-YmFy_cXV4LWJhei0xMjM0NTY3ODkwYWJjZGVmZ";
  ASSERT_EQ(kToken.size(), 43u);
  struct Case {
    std::string sent, logged;
  };
  const std::vector<Case> cases = {
      {"GET /api/redar/files HTTP/1.1", "GET /api/redar/files HTTP/1.1"},
      {"GET /api/redar/files?parentId=abc&search=x%20y HTTP/1.1",
       "GET /api/redar/files?parentId=abc&search=x%20y HTTP/1.1"},
      // A signed link's signature, wherever it stands and however its name is spelt.
      {"GET /api/download/u1?expires=1798941000&sig=c2VjcmV0 HTTP/1.1",
       "GET /api/download/u1?expires=1798941000&sig=- HTTP/1.1"},
      {"GET /api/download/u1?sig=c2VjcmV0&expires=1 HTTP/1.1", "GET /api/download/u1?sig=-&expires=1 HTTP/1.1"},
      {"GET /api/download/u1?expires=1&SIG=c2VjcmV0 HTTP/1.0", "GET /api/download/u1?expires=1&SIG=- HTTP/1.0"},
      {"GET /api/download/u1?expires=1&s%69g=c2VjcmV0 HTTP/1.1", "GET /api/download/u1?expires=1&s%69g=- HTTP/1.1"},
      {"GET /api/download/u1?expires=1;sig=c2VjcmV0 HTTP/1.1", "GET /api/download/u1?expires=1;sig=- HTTP/1.1"},
      {"GET /api/download/u1?sig=a&sig=b HTTP/1.1", "GET /api/download/u1?sig=-&sig=- HTTP/1.1"},
      // Tokens and passwords a client put in the query; a parameter only named alike stays.
      {"GET /x?token=t0k3n&access_token=t0k3n HTTP/1.1", "GET /x?token=-&access_token=- HTTP/1.1"},
      {"POST /x?password=hunter2 HTTP/1.1", "POST /x?password=- HTTP/1.1"},
      {"GET /x?signature_kind=a&tokens=b HTTP/1.1", "GET /x?signature_kind=a&tokens=b HTTP/1.1"},
      // A share link's token in its path.
      {"GET /s/5h4r3t0k3n HTTP/1.1", "GET /s/- HTTP/1.1"},
      {"GET /api/share/5h4r3t0k3n/file.txt?sig=x HTTP/1.1", "GET /api/share/-/file.txt?sig=- HTTP/1.1"},
      // ... however the path is spelt: the routes read it percent-decoded, and absolute-form too.
      {"GET /%73/5h4r3t0k3n HTTP/1.1", "GET /s/- HTTP/1.1"},
      {"GET /s%2F5h4r3t0k3n HTTP/1.1", "GET /s/- HTTP/1.1"},
      {"GET /s/5h4r3t0k3n%2Fdownload%2Fu1 HTTP/1.1", "GET /s/-/download/u1 HTTP/1.1"},
      {"POST /s/5h4r3t0k3n/f/u1?share=5h4r3t0k3n HTTP/1.1", "POST /s/-/f/u1?share=- HTTP/1.1"},
      {"GET http://127.0.0.1:8080/s/5h4r3t0k3n HTTP/1.1", "GET http://127.0.0.1:8080/s/- HTTP/1.1"},
      {"GET /sx/5h4r3t0k3n HTTP/1.1", "GET /sx/5h4r3t0k3n HTTP/1.1"},
      // ... with any number of slashes before or after the s, which the pages' route takes too.
      {"GET //s/5h4r3t0k3n HTTP/1.1", "GET //s/- HTTP/1.1"},
      {"GET /s//5h4r3t0k3n HTTP/1.1", "GET /s//- HTTP/1.1"},
      {"GET ///s///5h4r3t0k3n/download HTTP/1.1", "GET ///s///-/download HTTP/1.1"},
      {"GET /%2Fs%2F%2F5h4r3t0k3n HTTP/1.1", "GET //s//- HTTP/1.1"},
      {"GET http://127.0.0.1:8080//s/5h4r3t0k3n HTTP/1.1", "GET http://127.0.0.1:8080//s/- HTTP/1.1"},
      {"GET //s HTTP/1.1", "GET //s HTTP/1.1"},
      {"GET /s/5h4r3t0k3n%0A HTTP/1.1", "GET /s/- HTTP/1.1"},
      // Any segment of a /s path shaped as a token (43 characters of base64url) is one too, wherever
      // it stands; one a character short or long, or with another character, is not.
      {"GET /s/x/" + kToken + " HTTP/1.1", "GET /s/-/- HTTP/1.1"},
      {"GET /s/" + kToken + "/download/" + kToken + "?a=1 HTTP/1.1", "GET /s/-/download/-?a=1 HTTP/1.1"},
      {"GET //s//f//" + kToken + "/ HTTP/1.1", "GET //s//-//-/ HTTP/1.1"},
      {"GET /s/t/f/" + kToken.substr(1) + " HTTP/1.1", "GET /s/-/f/" + kToken.substr(1) + " HTTP/1.1"},
      {"GET /s/t/f/" + kToken + "A HTTP/1.1", "GET /s/-/f/" + kToken + "A HTTP/1.1"},
      {"GET /s/t/f/" + kToken.substr(1) + ". HTTP/1.1", "GET /s/-/f/" + kToken.substr(1) + ". HTTP/1.1"},
      {"GET /api/redar/files/" + kToken + " HTTP/1.1", "GET /api/redar/files/" + kToken + " HTTP/1.1"},
      // Quotes, backslashes, control characters and bytes beyond ASCII cannot end the field or the line.
      {"GET /a\"b HTTP/1.1", "GET /a\\x22b HTTP/1.1"},
      {"GET /a\\b HTTP/1.1", "GET /a\\x5Cb HTTP/1.1"},
      {"GET /a\nb\r\x1b\x7f HTTP/1.1", "GET /a\\x0Ab\\x0D\\x1B\\x7F HTTP/1.1"},
      {"GET /perch\xc3\xa9 HTTP/1.1", "GET /perch\\xC3\\xA9 HTTP/1.1"},
      // What came of a refused head: any shape, its secrets replaced all the same.
      {"", "-"},
      {"BAD", "BAD"},
      {"GET /api/download/u?sig=abc", "GET /api/download/u?sig=-"},
      {"GET  /x?sig=abc  HTTP/1.1", "GET  /x?sig=- HTTP/1.1"},
  };
  for (const auto& c : cases) {
    const auto logged = AccessLog::safe_request_line(c.sent);
    EXPECT_EQ(logged, c.logged) << "sent: " << c.sent;
    EXPECT_EQ(logged.find_first_of("\"\r\n"), std::string::npos) << "sent: " << c.sent;
  }
}

TEST(AccessLog, LineIsTheCommonLogFormatWithTheTimeTaken) {
  struct Case {
    AccessLog::Entry entry;
    std::string line;
  };
  const auto at = std::chrono::system_clock::from_time_t(1798941000);  // 2027-01-03 01:50:00 UTC
  const std::vector<Case> cases = {
      {{"127.0.0.1", at, "GET /api/redar/files HTTP/1.1", 200, 1234, 0.0021},
       "127.0.0.1 - - [03/Jan/2027:01:50:00 +0000] \"GET /api/redar/files HTTP/1.1\" 200 1234 0.0021\n"},
      {{"::1", at + std::chrono::milliseconds(999), "", 408, 0, 20.5},
       "::1 - - [03/Jan/2027:01:50:00 +0000] \"-\" 408 0 20.5000\n"},
      {{"10.0.0.2", std::chrono::system_clock::from_time_t(951782400), "GET /x?sig=abc HTTP/1.1", 403, 45, 0},
       "10.0.0.2 - - [29/Feb/2000:00:00:00 +0000] \"GET /x?sig=- HTTP/1.1\" 403 45 0.0000\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessLog::line(c.entry), c.line);
}

TEST(AccessLog, LinesFromManyThreadsStayWhole) {
  const auto path = fs::temp_directory_path() / ("redar-access-" + std::to_string(::getpid()) + ".log");
  fs::remove(path);
  constexpr int kThreads = 8, kLines = 2000;
  {
    AccessLog log(path.string());
    std::vector<std::thread> threads;
    const std::string long_target = "/api/redar/files?search=" + std::string(3000, 'q');
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          const auto request = "GET " + long_target + "&n=" + std::to_string(t * kLines + i) + " HTTP/1.1";
          log.write({"127.0.0.1", std::chrono::system_clock::now(), request, 200, 5, 0.001});
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::ifstream in(path);
  const std::regex shape(
      R"(127\.0\.0\.1 - - \[\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d \+0000\] "GET /api/redar/files\?search=q{3000}&n=(\d+) HTTP/1\.1" 200 5 0\.0010)");
  std::set<int> seen;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 200);
    seen.insert(std::stoi(m[1]));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  // Opened for append: a second log on the same file adds to it.
  {
    AccessLog log(path.string());
    log.write({"127.0.0.1", std::chrono::system_clock::now(), "GET / HTTP/1.1", 404, 0, 0});
  }
  std::ifstream again(path);
  std::size_t lines = 0;
  while (std::getline(again, line)) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines) + 1);
  fs::remove(path);
  EXPECT_THROW(AccessLog((fs::temp_directory_path() / "no-such-dir-redar" / "x.log").string()), std::runtime_error);
}

TEST(HttpDate, NowIsTheClockAsAnImfFixdate) {
  // The formatting itself is the time-text module's (its table of dates); here: the cached value
  // each answer carries is the clock's current second.
  const auto before = std::time(nullptr);
  const auto now = std::string(http::http_date_now());
  bool near = false;
  for (auto t = before - 1; t <= before + 1; ++t)
    near = near || now == text::http_date(std::chrono::system_clock::from_time_t(t));
  EXPECT_TRUE(near) << now;
}

}  // namespace
}  // namespace redar::testing
