// Hostile clients over real sockets: bodies no route takes or over a route's limit, whatever their
// framing; oversized heads; clients that trickle their heads; floods of sign-ins; concurrent
// uploads against a small quota. Each is refused early, holds no worker and no memory, and the
// service goes on answering other clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1024 * 1024;

std::string head(const std::string& request_line, const std::string& fields = "") {
  return request_line + "\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

TEST(HttpHostile, BodiesNoRouteTakesAreRefusedUnreadWhateverTheirFraming) {
  ServiceProcess svc(on_two_io_threads());
  auto token = svc.add_user("a@x.test");
  const auto rss_before = rss_kib(svc.pid());
  const std::string mib(kMiB, 'x');
  std::string chunk = "100000\r\n" + mib + "\r\n";

  struct Case {
    const char* what;
    std::string head;
    std::string piece;  // repeated as the body
    int status;
  };
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  std::vector<Case> cases = {
      {"Content-Length to an unknown path", head("POST /nowhere HTTP/1.1", "Content-Length: 419430400\r\n"), mib, 404},
      {"chunked to an unknown path", head("POST /nowhere HTTP/1.1", "Transfer-Encoding: chunked\r\n"), chunk, 404},
      {"chunked to an unknown method", head("PATCH /api/redar/files HTTP/1.1", "Transfer-Encoding: chunked\r\n"), chunk,
       404},
      {"Content-Length over a JSON route's limit",
       head("PUT /api/redar/files/abc HTTP/1.1",
            auth + "Content-Type: application/json\r\nContent-Length: 419430400\r\n"),
       mib, 413},
      {"chunked over the sign-in route's limit",
       head("POST /api/auth/login HTTP/1.1", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"), chunk,
       413},
      {"a body on a listing", head("GET /api/redar/files HTTP/1.1", auth + "Content-Length: 419430400\r\n"), mib, 413},
      {"a large body on a DELETE", head("DELETE /api/redar/files/abc HTTP/1.1", auth + "Content-Length: 419430400\r\n"),
       mib, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(svc.port());
    ASSERT_TRUE(client.send(c.head));
    // The body goes on until the answer comes: right after the head, or after the route's small
    // limit for a chunked body; far sooner than its end in any case.
    std::uint64_t sent = 0;
    while (sent < 400 * kMiB && !client.readable(0ms) && client.send(c.piece)) sent += c.piece.size();
    auto a = client.answer(5s);
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_TRUE(json::parse(a.body, nullptr, false).contains("error")) << a.body;
    EXPECT_NE(a.head.find("Connection: close"), std::string::npos);
    EXPECT_LT(sent, 64 * kMiB);
    EXPECT_TRUE(client.closed(5s));
  }
  EXPECT_LT(rss_kib(svc.pid()) - rss_before, 16 * 1024) << "the service held refused bodies in memory";
  auto c = svc.client();
  EXPECT_EQ(list(c, token)->status, 200);
}

TEST(HttpHostile, BodiesAreFramedOnlyByLengthOrChunks) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  auto folder = body_of(create_folder(*std::make_unique<HttpClient>(svc.client()), token, "F"))["uid"];
  const std::string listing = head("GET /api/redar/files HTTP/1.1", auth);

  // A DELETE with a small body, then a listing on the same connection: the body is read away and
  // the listing is answered as such.
  {
    const std::string body = R"({"reason":"tidying up"})";
    RawClient client(svc.port());
    ASSERT_TRUE(client.send(head("DELETE /api/redar/files/" + folder.get<std::string>() + " HTTP/1.1",
                                 auth + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                            body + listing));
    EXPECT_EQ(client.answer().status, 204);
    auto a = client.answer();
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(json::parse(a.body).at("files").empty());
  }
  // An upload of several pieces, framed either way, with a listing of the root sent right behind it:
  // the body is read to its last byte and no further, so the listing is answered as such and lists
  // the file.
  {
    const auto data = random_bytes(3 * kMiB + 12345, 11);
    const std::string b = "----pipelined";
    const std::string form = "--" + b +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             data + "\r\n--" + b + "--\r\n";
    std::string chunked;
    for (std::size_t at = 0; at < form.size(); at += 100000) {
      const auto n = std::min<std::size_t>(100000, form.size() - at);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      chunked += size + form.substr(at, n) + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string type = "Content-Type: multipart/form-data; boundary=" + b + "\r\n";
    const std::string upload_line = "POST /api/redar/files HTTP/1.1";
    struct Framing {
      const char* what;
      std::string request;
    };
    for (const auto& framing : std::vector<Framing>{
             {"Content-Length",
              head(upload_line, auth + type + "Content-Length: " + std::to_string(form.size()) + "\r\n") + form},
             {"chunked", head(upload_line, auth + type + "Transfer-Encoding: chunked\r\n") + chunked}}) {
      SCOPED_TRACE(framing.what);
      RawClient client(svc.port());
      ASSERT_TRUE(client.send(framing.request + listing));
      const auto uploaded = client.answer();
      ASSERT_EQ(uploaded.status, 201) << uploaded.body;
      EXPECT_EQ(json::parse(uploaded.body).at("size"), data.size());
      const auto listed = client.answer();
      ASSERT_EQ(listed.status, 200) << listed.body;
      const auto files = json::parse(listed.body).at("files");
      EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                              [&](const json& f) { return f.at("uid") == json::parse(uploaded.body).at("uid"); }));
    }
  }
  // A POST with neither Content-Length nor chunked framing has no body: what follows is the next
  // request, here not a valid one, so the connection ends with a 400 after the first answer.
  {
    RawClient client(svc.port());
    ASSERT_TRUE(client.send(head("POST /api/auth/login HTTP/1.1", "Content-Type: application/json\r\n") +
                            "{\"email\":\"a@x.test\"}\r\n\r\n"));
    EXPECT_EQ(client.answer().status, 400);  // an empty body is not a JSON object
    EXPECT_EQ(client.answer().status, 400);
    EXPECT_TRUE(client.closed(5s));
  }
  // Ambiguous framing is refused.
  for (const std::string fields :
       {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "Transfer-Encoding: gzip, chunked\r\n",
        "Content-Length: 5\r\nContent-Length: 6\r\n", "Content-Length: -1\r\n"}) {
    SCOPED_TRACE(fields);
    RawClient client(svc.port());
    ASSERT_TRUE(client.send(head("POST /api/auth/login HTTP/1.1", fields)));
    EXPECT_EQ(client.answer().status, 400);
    EXPECT_TRUE(client.closed(5s));
  }
}

TEST(HttpHostile, OversizedHeadsAreRefused) {
  ServiceProcess svc(on_two_io_threads());
  const auto rss_before = rss_kib(svc.pid());
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "X-Field-" + std::to_string(i) + ": v\r\n";
  std::vector<Case> cases = {
      {"200,000 header lines", "GET /api/redar/files HTTP/1.1\r\n" + many + "\r\n", 431},
      {"one header line of 9 KiB", head("GET /api/redar/files HTTP/1.1", "X-Long: " + std::string(9000, 'a') + "\r\n"),
       431},
      {"a head of 40 KiB in short lines",
       head("GET /api/redar/files HTTP/1.1",
            [] {
              std::string f;
              for (int i = 0; i < 80; ++i) f += "X-F" + std::to_string(i) + ": " + std::string(500, 'b') + "\r\n";
              return f;
            }()),
       431},
      {"a request line of 10 KiB", head("GET /" + std::string(10000, 'p') + " HTTP/1.1"), 414},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(svc.port());
    client.send(c.bytes);  // the service may close before all of it is sent
    auto a = client.answer(5s);
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_TRUE(client.closed(5s));
  }
  EXPECT_LT(rss_kib(svc.pid()) - rss_before, 8 * 1024);
}

TEST(HttpHostile, TricklingClientsHoldNoWorker) {
  // Eight workers and 64 clients that each send a byte of their head every 200 ms (all from one
  // address, which may hold that many and the listing client's connection).
  ServiceProcess svc({"--head-timeout", "3", "--max-connections-per-address", "100"});
  auto token = svc.add_user("a@x.test");
  constexpr int kTricklers = 64;
  std::vector<std::unique_ptr<RawClient>> tricklers;
  for (int i = 0; i < kTricklers; ++i) tricklers.push_back(std::make_unique<RawClient>(svc.port()));
  const std::string slow_head = head("GET /api/redar/files HTTP/1.1", "X-Padding: " + std::string(100, 'p') + "\r\n");
  std::atomic<bool> trickling{true};
  std::atomic<int> timed_out{0};
  std::thread trickle([&] {
    for (std::size_t at = 0; trickling && at < slow_head.size(); ++at) {
      // A trickler stops once its answer has come.
      for (auto& t : tricklers)
        if (!t->readable(0ms)) t->send(slow_head.substr(at, 1));
      std::this_thread::sleep_for(200ms);
    }
  });

  // Meanwhile another client lists its root again and again; every listing is answered promptly
  // (the margin is wide: a starved service answers none).
  auto c = svc.client();
  c.set_read_timeout(5);
  std::vector<double> ms;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    auto start = std::chrono::steady_clock::now();
    auto r = list(c, token);
    ASSERT_TRUE(r) << "a listing was not answered";
    EXPECT_EQ(r->status, 200);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  EXPECT_LT(*std::max_element(ms.begin(), ms.end()), 2000.0);

  // The head deadline ends each trickler with 408, though it keeps sending.
  for (auto& t : tricklers) {
    if (t->answer(10s).status == 408) ++timed_out;
  }
  trickling = false;
  trickle.join();
  EXPECT_EQ(timed_out, kTricklers);
}

TEST(HttpHostile, SimultaneousWrongPasswordsAreMostlyNotChecked) {
  ServiceProcess svc;
  svc.add_user("a@x.test");
  constexpr int kClients = 32;
  std::vector<int> statuses(kClients);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      auto c = svc.client();
      while (!go) std::this_thread::yield();
      auto r = c.Post("/api/auth/login", json{{"email", "a@x.test"}, {"password", "guess " + std::to_string(i)}}.dump(),
                      "application/json");
      statuses[static_cast<std::size_t>(i)] = r ? r->status : -static_cast<int>(r.error());
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // Attempts in flight count as failures: only the first three are checked (a fourth only when one
  // came after the first wait had passed), the rest are refused unchecked (429), or answered 503 on
  // a machine so loaded that a check could not start in time.
  const auto checked = std::count(statuses.begin(), statuses.end(), 401);
  const auto busy = std::count(statuses.begin(), statuses.end(), 503);
  EXPECT_LE(checked, 4);
  EXPECT_GE(checked + busy, 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kClients - checked - busy)
      << ::testing::PrintToString(statuses);
}

TEST(HttpHostile, SignInsAreLimitedPerAddressAndWaitBoundedForACheck) {
  // A check must start within 1 ms of its request, which a second simultaneous check cannot.
  ServiceProcess svc({"--sign-in-wait", "1"});
  constexpr int kClients = 12;
  std::vector<int> statuses(kClients);
  std::vector<std::string> retry_after(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      auto c = svc.client();
      auto r = c.Post("/api/auth/login",
                      json{{"email", "n" + std::to_string(i) + "@x.test"}, {"password", "password"}}.dump(),
                      "application/json");
      statuses[static_cast<std::size_t>(i)] = r ? r->status : 0;
      if (r) retry_after[static_cast<std::size_t>(i)] = r->get_header_value("Retry-After");
    });
  }
  for (auto& t : threads) t.join();
  int busy = 0;
  for (int i = 0; i < kClients; ++i) {
    const auto status = statuses[static_cast<std::size_t>(i)];
    EXPECT_TRUE(status == 401 || status == 503) << status;
    if (status == 503) {
      ++busy;
      EXPECT_EQ(retry_after[static_cast<std::size_t>(i)], "1");
    }
  }
  EXPECT_GE(busy, 1);

  // Unknown e-mails one after another from one address: twenty fail, then the address must wait.
  ServiceProcess calm({"--sign-in-wait", "60000"});
  auto c = calm.client();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(c.Post("/api/auth/login", json{{"email", std::to_string(i) + "@x.test"}, {"password", "pw"}}.dump(),
                     "application/json")
                  ->status,
              401);
  auto r = c.Post("/api/auth/login", json{{"email", "last@x.test"}, {"password", "pw"}}.dump(), "application/json");
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
}

// The multipart framing of one file part: what goes before its content and what after.
std::pair<std::string, std::string> form_around(const std::string& name) {
  return {"--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
              "\"\r\nContent-Type: application/octet-stream\r\n\r\n",
          "\r\n--b0undary--\r\n"};
}

std::string upload_head(const std::string& token, std::uint64_t length) {
  return head("POST /api/redar/files HTTP/1.1", "Authorization: Bearer " + token +
                                                    "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                                                    "Content-Length: " +
                                                    std::to_string(length) + "\r\n");
}

TEST(HttpHostile, UploadsAreRefusedAsSoonAsTheyExceedTheQuota) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test", 16 * kMiB);
  const std::string mib(kMiB, 'z');

  // One upload of 64 MiB: the 413 comes while the body is still being sent.
  {
    auto [before, after] = form_around("big.bin");
    RawClient client(svc.port());
    ASSERT_TRUE(client.send(upload_head(token, before.size() + 64 * kMiB + after.size()) + before));
    std::uint64_t sent = 0;
    while (sent < 64 * kMiB && !client.readable(0ms) && client.send(mib)) sent += kMiB;
    EXPECT_LT(sent, 32 * kMiB);
    auto a = client.answer();
    EXPECT_EQ(a.status, 413);
    EXPECT_NE(a.body.find("quota"), std::string::npos) << a.body;
  }

  // One that stops sending a little past the quota and holds back the rest of its declared body:
  // the 413 still comes at once, whatever piece the last bytes arrived in, and not after the body's
  // idle time (20 s) with no answer at all.
  {
    auto [before, after] = form_around("paused.bin");
    RawClient client(svc.port());
    ASSERT_TRUE(client.send(upload_head(token, before.size() + 64 * kMiB + after.size()) + before));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(client.send(mib));
    ASSERT_TRUE(client.send(std::string(300 * 1024, 'z')));
    auto a = client.answer(10s);
    EXPECT_EQ(a.status, 413);
    EXPECT_NE(a.body.find("quota"), std::string::npos) << a.body;
  }

  // Eight concurrent uploads of 10 MiB: what they put on disk at once stays within the quota, and
  // what is stored in the end fits it.
  std::atomic<bool> running{true};
  std::uintmax_t most_on_disk = 0;
  std::thread watch([&] {
    while (running) {
      std::uintmax_t total = 0;
      std::error_code ec;
      for (const auto& sub : {"content", "tmp"})
        for (auto it = std::filesystem::recursive_directory_iterator(svc.dir() / sub, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
          if (it->is_regular_file(ec)) {
            const auto size = it->file_size(ec);
            if (!ec) total += size;  // a file removed while the directory is read counts nothing
          }
      most_on_disk = std::max(most_on_disk, total);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<int> statuses(8);
  std::vector<std::thread> uploads;
  for (int i = 0; i < 8; ++i) {
    uploads.emplace_back([&, i] {
      auto c = svc.client();
      auto r = upload(c, token, "f" + std::to_string(i) + ".bin", std::string(10 * kMiB, 'q'));
      statuses[static_cast<std::size_t>(i)] = r ? r->status : 0;
    });
  }
  for (auto& t : uploads) t.join();
  running = false;
  watch.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 413), 7);
  EXPECT_LE(most_on_disk, 16 * kMiB);
  auto c = svc.client();
  auto listing = body_of(list(c, token));
  EXPECT_EQ(listing.at("files").size(), 1u);
  EXPECT_EQ(file_count(svc.dir() / "tmp"), 0u);
}

}  // namespace
}  // namespace redar::testing
