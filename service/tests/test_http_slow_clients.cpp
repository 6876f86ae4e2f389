// Clients that hold connections open: slow bodies, slow readers of a download, and more
// connections than the caps allow. Each is held by many connections from 127.0.0.1 while another
// client (127.0.0.2, another loopback address standing for another machine) must still get its
// listing promptly; the slow ones are ended by the body and send limits, and connections over a
// cap are refused at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

using namespace std::chrono_literals;
using Clients = std::vector<std::unique_ptr<RawClient>>;

// A listing asked by another client on a fresh connection; its time in ms, or -1 when it was not
// answered with 200 within 5 s.
double listing_ms(int port, const std::string& token, const std::string& from = "127.0.0.2") {
  const auto start = std::chrono::steady_clock::now();
  RawClient other(port, from);
  if (!other.send("GET /api/redar/files HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n")) return -1;
  if (other.answer(5s).status != 200) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The slowest of a few listings by another client (a starved service answers none in time).
double slowest_listing_ms(int port, const std::string& token) {
  double slowest = 0;
  for (int i = 0; i < 5; ++i) {
    const auto ms = listing_ms(port, token);
    if (ms < 0) return ms;
    slowest = std::max(slowest, ms);
  }
  return slowest;
}

std::string upload_head(const std::string& token, std::size_t length) {
  return "POST /api/redar/files HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"slow.bin\"\r\n\r\n";
}

TEST(HttpSlowClients, SlowBodiesHoldNoWorkerAndAreEndedBelowTheMinimumRate) {
  // Eight workers; 300 uploads that send their head and then a byte now and then.
  ServiceProcess svc(on_two_io_threads(
      {"--body-idle-timeout", "2", "--body-min-rate", "500", "--max-connections-per-address", "1000"}));
  auto token = svc.add_user("a@x.test");
  const auto rss_before = rss_kib(svc.pid());
  Clients slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawClient>(svc.port()));
    ASSERT_TRUE(slow.back()->send(upload_head(token, 1 << 20))) << i;
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& c : slow) c->send("x");
    std::this_thread::sleep_for(300ms);
  }
  const auto slowest = slowest_listing_ms(svc.port(), token);
  EXPECT_GE(slowest, 0) << "a listing was not answered while slow bodies were open";
  EXPECT_LT(slowest, kSlowdown * 1000.0);
  EXPECT_LT(rss_kib(svc.pid()) - rss_before, kMemoryOverhead * 32 * 1024) << "slow bodies took too much memory";

  // A few bytes in the first window and none since: each is ended, with no file left behind.
  int ended = 0;
  for (auto& c : slow) ended += c->closed(8s) ? 1 : 0;
  EXPECT_EQ(ended, 300);
  auto c = svc.client();
  EXPECT_TRUE(body_of(list(c, token)).at("files").empty());
  EXPECT_EQ(file_count(svc.dir() / "tmp"), 0u);
}

TEST(HttpSlowClients, ABodyTrickledBelowTheMinimumRateIsEndedThoughNeverIdle) {
  // One byte every 200 ms is never idle for a second, but far below 500 bytes per second.
  ServiceProcess svc({"--body-idle-timeout", "1", "--body-min-rate", "500"});
  auto token = svc.add_user("a@x.test");
  RawClient client(svc.port());
  ASSERT_TRUE(client.send(upload_head(token, 1 << 20)));
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() - start < 10s) {
    ended = !client.send("y") || client.closed(200ms);
  }
  EXPECT_TRUE(ended);
  // Ended after the first idle window, well before the trickle would have been done.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpSlowClients, SlowReadersOfADownloadHoldNoWorkerAndAreEnded) {
  ServiceProcess svc(on_two_io_threads({"--send-idle-timeout", "2", "--max-connections-per-address", "1000"}));
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  constexpr std::size_t kSize = 8 << 20;
  auto uid = body_of(upload(c, token, "big.bin", std::string(kSize, 'd'))).at("uid").get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  const auto request = "GET " + url.substr(svc.origin().size()) + " HTTP/1.1\r\nHost: x\r\n\r\n";

  // 200 readers that ask for the file and then read nothing.
  const auto rss_before = rss_kib(svc.pid());
  Clients readers;
  for (int i = 0; i < 200; ++i) {
    readers.push_back(std::make_unique<RawClient>(svc.port(), "127.0.0.1", 4096));
    ASSERT_TRUE(readers.back()->send(request)) << i;
  }
  std::this_thread::sleep_for(500ms);
  const auto slowest = slowest_listing_ms(svc.port(), token);
  EXPECT_GE(slowest, 0) << "a listing was not answered while slow readers were open";
  EXPECT_LT(slowest, kSlowdown * 1000.0);
  EXPECT_LT(rss_kib(svc.pid()) - rss_before, kMemoryOverhead * 32 * 1024) << "slow readers took too much memory";

  // The send limit ends each of them long before the whole file has gone out (read only after the
  // idle window: reading earlier would let the answer go on).
  std::this_thread::sleep_for(3s);
  int cut = 0;
  std::vector<std::int64_t> whole_or_open;
  for (auto& r : readers) {
    const auto got = r->bytes_until_closed(10s);
    if (got >= 0 && got < static_cast<std::int64_t>(kSize))
      ++cut;
    else
      whole_or_open.push_back(got);
  }
  EXPECT_EQ(cut, 200) << "bytes read by the others (-1: still open): " << ::testing::PrintToString(whole_or_open);
}

// Bytes the kernel holds unsent or unacknowledged on each of the service's open connections on
// `port` (its side of them, from /proc/net/tcp).
std::vector<std::int64_t> send_queues(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::vector<std::int64_t> queues;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queue;
    fields >> slot >> local >> remote >> state >> queue;
    if (state != "01" || std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
    queues.push_back(std::stoll(queue.substr(0, queue.find(':')), nullptr, 16));
  }
  return queues;
}

TEST(HttpSlowClients, AReaderThatTakesNothingHoldsLittleKernelMemory) {
  // Left alone, the kernel lets a stalled answer's send buffer grow to megabytes; a thousand such
  // readers would push the machine's TCP memory into pressure, where every connection loses packets.
  ServiceProcess svc({"--max-connections-per-address", "1000"});
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  auto uid = body_of(upload(c, token, "big.bin", std::string(16 << 20, 'k'))).at("uid").get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  Clients readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(std::make_unique<RawClient>(svc.port(), "127.0.0.1", 4096));
    ASSERT_TRUE(readers.back()->send("GET " + url.substr(svc.origin().size()) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  std::this_thread::sleep_for(1s);
  const auto queues = send_queues(svc.port());
  EXPECT_GE(queues.size(), readers.size());
  EXPECT_LT(*std::max_element(queues.begin(), queues.end()), 256 * 1024)
      << "queued per connection: " << ::testing::PrintToString(queues);
}

TEST(HttpSlowClients, TheCapPerAddressRefusesThatAddressOnly) {
  ServiceProcess svc({"--max-connections-per-address", "20"});
  auto token = svc.add_user("a@x.test");
  std::this_thread::sleep_for(200ms);  // the sign-in's connection is closed
  Clients idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(svc.port()));
  std::this_thread::sleep_for(200ms);  // accepted and counted

  // One more from the same address is refused at once; another address is served.
  RawClient over(svc.port());
  const auto refused_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(over.closed(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - refused_at, 1s);
  const auto other = listing_ms(svc.port(), token, "127.0.0.2");
  EXPECT_GE(other, 0);
  EXPECT_LT(other, kSlowdown * 1000.0);

  // Once one of them has gone, the address is served again.
  idle.pop_back();
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(listing_ms(svc.port(), token, "127.0.0.1"), 0);
}

TEST(HttpSlowClients, PastTheTotalCapNewConnectionsAreRefusedAtOnce) {
  ServiceProcess svc({"--max-connections", "30"});
  auto token = svc.add_user("a@x.test");
  std::this_thread::sleep_for(200ms);  // the sign-in's connection is closed
  Clients idle;
  for (int i = 0; i < 30; ++i)
    idle.push_back(std::make_unique<RawClient>(svc.port(), i % 2 ? "127.0.0.3" : "127.0.0.4"));
  std::this_thread::sleep_for(200ms);

  // Refused with a small 503 at once, not queued behind the idle connections.
  RawClient over(svc.port(), "127.0.0.2");
  over.send("GET /api/redar/files HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto a = over.answer(1s);
  EXPECT_EQ(a.status, 503) << a.head;
  EXPECT_TRUE(over.closed(1s));

  idle.pop_back();
  std::this_thread::sleep_for(200ms);
  const auto ms = listing_ms(svc.port(), token);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, kSlowdown * 1000.0);
}

}  // namespace
}  // namespace redar::testing
