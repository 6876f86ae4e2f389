// Long-polls held by the HTTP server in this process, on SQLite and on PostgreSQL: each waiter
// holds its socket and a registration, never a worker (two workers serve a thousand waiters and
// the other requests beside them), is woken by a change committed through the metadata store (on
// PostgreSQL also through another store on the same database, as another instance), rechecks on
// each wake-up, lets a next request sent early wait its turn, and is dropped when its client leaves or
// the server stops.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "changes/change_wait.hpp"
#include "changes/waiters.hpp"
#include "http/http_util.hpp"
#include "http/server.hpp"
#include "metadata_backends.hpp"
#include "raw_client.hpp"
#include "store/metadata/postgres/postgres_store.hpp"
#include "store_case.hpp"

namespace redar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// GET /wait/<owner>?known=<n>&ms=<t>: true once the owner's root holds more than n items, false after
// t ms. GET /count/<owner>: the number of items in the owner's root, answered by a worker.
http::Router routes(MetadataStore& store, changes::Waiters& waiters) {
  http::Router router;
  router.add("GET", R"(/wait/(\d+))", 0, [&store, &waiters](http::Request& req, http::Response& res) {
    const auto owner = std::stoll(req.matches[1]);
    const auto known = std::stoull(req.param("known"));
    const auto timeout = std::chrono::milliseconds(std::stoll(req.param("ms")));
    changes::answer_when_changed(
        waiters, owner, timeout, [&store, owner, known] { return store.children(owner, nullptr).size() > known; }, res);
  });
  router.add("GET", R"(/count/(\d+))", 0, [&store](http::Request& req, http::Response& res) {
    http::send_json(res, 200, {{"count", store.children(std::stoll(req.matches[1]), nullptr).size()}});
  });
  return router;
}

// A server on loopback with two workers and two I/O threads, its waiters woken by `store`.
class WaitServer {
 public:
  WaitServer(MetadataStore& store, http::Limits limits = {})
      : router_(routes(store, *waiters_)), server_(std::in_place, router_, limits, 2) {
    // The store (its listener on PostgreSQL) may tell of changes after this server has gone: the
    // waiters stay with it, closed.
    store.watch_changes([waiters = waiters_](std::optional<std::int64_t> owner) {
      if (owner)
        waiters->wake(*owner);
      else
        waiters->wake_all();
    });
    port_ = server_->listen("127.0.0.1", 0);
    thread_ = std::thread([this] {
      server_->run(2);
      waiters_->close();
    });
  }
  ~WaitServer() { stop(); }
  // Stops the server and ends it, as `serve` does.
  void stop() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
  }

  int port() const { return port_; }
  changes::Waiters& waiters() { return *waiters_; }
  // Waits until `count` waiters are registered; false when that does not happen within `limit`.
  bool registered(std::size_t count, Clock::duration limit = 10s) {
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(5ms))
      if (waiters_->count() == count) return true;
    return waiters_->count() == count;
  }

 private:
  std::shared_ptr<changes::Waiters> waiters_ = std::make_shared<changes::Waiters>();
  http::Router router_;
  std::optional<http::Server> server_;
  int port_ = -1;
  std::thread thread_;
};

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string wait_for(std::int64_t owner, std::size_t known, int ms) {
  return get("/wait/" + std::to_string(owner) + "?known=" + std::to_string(known) + "&ms=" + std::to_string(ms));
}

class ChangeWaits : public testing::StoreCase {
 protected:
  ChangeWaits() : StoreCase(1'000'000) {}
};

INSTANTIATE_TEST_SUITE_P(Databases, ChangeWaits, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(ChangeWaits, AnswersAtOnceOrAtTheDeadlineOrWhenAChangeCommits) {
  WaitServer server(*store_);
  // A change already made answers at once, without registering.
  store_->create_folder(alice_, std::nullopt, "before", 1);
  {
    testing::RawClient client(server.port());
    ASSERT_TRUE(client.send(wait_for(alice_, 0, 60'000)));
    const auto a = client.answer(5s);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"changes":true})");
  }
  // Nothing new: false at the deadline, and the registration is gone with the answer.
  {
    testing::RawClient client(server.port());
    ASSERT_TRUE(client.send(wait_for(alice_, 1, 300)));
    ASSERT_TRUE(server.registered(1));
    const auto a = client.answer(10s);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"changes":false})");
    EXPECT_NE(a.head.find("Connection: keep-alive"), std::string::npos);
    EXPECT_EQ(server.waiters().count(), 0u);
  }
  // A wake-up for another owner's change, or for one this client already knows of, does not answer;
  // the owner's next change does, on the same kept-alive connection as a first request.
  testing::RawClient client(server.port());
  ASSERT_TRUE(client.send(get("/count/" + std::to_string(alice_))));
  EXPECT_EQ(client.answer(5s).body, R"({"count":1})");
  ASSERT_TRUE(client.send(wait_for(alice_, 1, 60'000)));
  ASSERT_TRUE(server.registered(1));
  store_->create_folder(bob_, std::nullopt, "elsewhere", 1);
  server.waiters().wake(alice_);
  EXPECT_FALSE(client.readable(300ms)) << "answered for a change it already knew of";
  EXPECT_EQ(server.waiters().count(), 1u);
  store_->create_folder(alice_, std::nullopt, "after", 1);
  const auto a = client.answer(10s);
  EXPECT_EQ(a.body, R"({"changes":true})");
  EXPECT_EQ(server.waiters().count(), 0u);
}

TEST_P(ChangeWaits, WaitersCountUnderThePerAddressCapAndOutlastTheIdleAndHeadTimeouts) {
  http::Limits limits;
  limits.max_per_address = 4;
  limits.keep_alive_idle = std::chrono::seconds(1);
  limits.head_timeout = std::chrono::seconds(1);
  WaitServer server(*store_, limits);
  std::vector<std::unique_ptr<testing::RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<testing::RawClient>(server.port(), "127.0.0.3"));
    ASSERT_TRUE(clients.back()->send(wait_for(alice_, 0, 2500)));
  }
  ASSERT_TRUE(server.registered(4));
  // A fifth connection from the same address is refused at once; another address is served.
  testing::RawClient fifth(server.port(), "127.0.0.3");
  EXPECT_EQ(fifth.answer(5s).status, 503);
  testing::RawClient other(server.port(), "127.0.0.4");
  ASSERT_TRUE(other.send(get("/count/" + std::to_string(alice_))));
  EXPECT_EQ(other.answer(5s).status, 200);
  // Past the idle and head timeouts the waiters are still there, and answer at their deadline.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(server.waiters().count(), 4u);
  for (auto& client : clients) EXPECT_EQ(client->answer(5s).body, R"({"changes":false})");
}

TEST_P(ChangeWaits, ANextRequestSentBeforeTheAnswerWaitsItsTurn) {
  WaitServer server(*store_);
  testing::RawClient client(server.port());
  ASSERT_TRUE(client.send(wait_for(alice_, 0, 60'000) + get("/count/" + std::to_string(alice_))));
  ASSERT_TRUE(server.registered(1));
  EXPECT_FALSE(client.readable(300ms)) << "answered with nothing new";
  store_->create_folder(alice_, std::nullopt, "news", 1);
  EXPECT_EQ(client.answer(10s).body, R"({"changes":true})");
  EXPECT_EQ(client.answer(10s).body, R"({"count":1})");
  // A waiter whose next request came early still answers at its deadline.
  ASSERT_TRUE(client.send(wait_for(alice_, 1, 300) + get("/count/" + std::to_string(alice_))));
  EXPECT_EQ(client.answer(10s).body, R"({"changes":false})");
  EXPECT_EQ(client.answer(10s).body, R"({"count":1})");
}

TEST_P(ChangeWaits, AThousandWaitersHoldNoWorkerAndAllAnswerWhenWoken) {
  // Four client addresses, under the per-address cap of 256 each.
  WaitServer server(*store_);
  constexpr int kWaiters = 1000;
  std::vector<std::unique_ptr<testing::RawClient>> clients;
  for (int i = 0; i < kWaiters; ++i) {
    clients.push_back(std::make_unique<testing::RawClient>(server.port(), "127.0.0." + std::to_string(2 + i % 4)));
    ASSERT_TRUE(clients.back()->send(wait_for(alice_, 0, 60'000))) << "waiter " << i;
  }
  ASSERT_TRUE(server.registered(kWaiters)) << server.waiters().count() << " registered";
  // The two workers are free for everything else meanwhile.
  for (int i = 0; i < 20; ++i) {
    testing::RawClient other(server.port(), "127.0.0.1");
    ASSERT_TRUE(other.send(get("/count/" + std::to_string(alice_))));
    const auto a = other.answer(5s);
    ASSERT_EQ(a.status, 200) << "request " << i;
    EXPECT_EQ(a.body, R"({"count":0})");
  }
  store_->create_folder(alice_, std::nullopt, "news", 1);
  for (int i = 0; i < kWaiters; ++i) {
    const auto a = clients[i]->answer(20s);
    ASSERT_EQ(a.body, R"({"changes":true})") << "waiter " << i;
  }
  EXPECT_TRUE(server.registered(0));
}

TEST_P(ChangeWaits, WaitersWhoseClientsLeaveAreDropped) {
  WaitServer server(*store_);
  // Rounds of clients that leave while waiting: every registration goes with its connection, so
  // the count goes back to zero each time (a leak would keep them, round after round).
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<testing::RawClient>> clients;
    for (int i = 0; i < 200; ++i) {
      clients.push_back(std::make_unique<testing::RawClient>(server.port(), "127.0.0.2"));
      ASSERT_TRUE(clients.back()->send(wait_for(alice_, 0, 60'000)));
    }
    ASSERT_TRUE(server.registered(200)) << "round " << round << ": " << server.waiters().count();
    clients.clear();
    ASSERT_TRUE(server.registered(0, 5s)) << "round " << round << ": " << server.waiters().count() << " left";
  }
  // Stopping the server ends the waiters' connections, without an answer.
  std::vector<std::unique_ptr<testing::RawClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<testing::RawClient>(server.port()));
    ASSERT_TRUE(clients.back()->send(wait_for(alice_, 0, 60'000)));
  }
  ASSERT_TRUE(server.registered(10));
  server.stop();
  EXPECT_EQ(server.waiters().count(), 0u);
  for (auto& client : clients) EXPECT_TRUE(client->closed(5s));
}

TEST_P(ChangeWaits, AChangeThroughAnotherInstanceWakesTheWaiter) {
  if (GetParam() != "postgres") GTEST_SKIP() << "one SQLite database serves one instance";
  auto other = backend_->open(2);  // another instance on the same database
  WaitServer server(*store_);
  auto* listener = dynamic_cast<PostgresMetadataStore&>(*store_).listener();
  ASSERT_NE(listener, nullptr);
  const auto listening = [&](unsigned times) {
    for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms))
      if (listener->listens() >= times) return true;
    return false;
  };
  ASSERT_TRUE(listening(1));
  for (int round = 0; round < 2; ++round) {
    testing::RawClient client(server.port());
    ASSERT_TRUE(client.send(wait_for(alice_, round, 60'000)));
    ASSERT_TRUE(server.registered(1));
    other->create_folder(alice_, std::nullopt, "from the other " + std::to_string(round), 1);
    EXPECT_EQ(client.answer(10s).body, R"({"changes":true})") << "round " << round;
    // The server closes every connection of this instance, the listener's too: it listens again.
    if (round == 0) {
      ASSERT_GT(testing::close_store_connections(*backend_), 0);
      ASSERT_TRUE(listening(2));
    }
  }
}

}  // namespace
}  // namespace redar
