// The worker pool: tasks that block never hold up other tasks while threads are free, whatever the
// pace they come at (threads looking for work take one task each, the rest wake sleeping threads),
// and join runs what is queued before the threads end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/worker_pool.hpp"

namespace redar::http {
namespace {

using namespace std::chrono_literals;

// Tasks that each wait until `expected` of them are running at once (at most 10 s).
struct Gathering {
  explicit Gathering(int expected_) : expected(expected_) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex);
    ++arrived;
    all.notify_all();
    if (!all.wait_for(lock, 10s, [this] { return arrived >= expected; })) ++stranded;
    ++left;
    all.notify_all();
  }
  const int expected;
  std::mutex mutex;
  std::condition_variable all;
  int arrived = 0;
  int stranded = 0;  // tasks that gave up waiting for the others
  int left = 0;      // tasks done with it
};

TEST(WorkerPool, TasksThatBlockRunAtOnceUpToThePoolSizeAtAnyPace) {
  constexpr int kThreads = 8;
  const std::chrono::microseconds paces[] = {0us, 10us, 30us, 100us, 1000us};
  WorkerPool pool(kThreads);
  for (const auto pace : paces) {
    SCOPED_TRACE(pace.count());
    // A short task first, so that threads are looking for work as the blocking ones come.
    std::atomic<bool> warm{false};
    pool.post([&warm] { warm = true; });
    while (!warm) std::this_thread::yield();
    Gathering gathering(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      pool.post([&gathering] { gathering.arrive_and_wait(); });
      if (pace.count() > 0) std::this_thread::sleep_for(pace);
    }
    std::unique_lock lock(gathering.mutex);
    EXPECT_TRUE(gathering.all.wait_for(lock, 15s, [&] { return gathering.arrived == kThreads; }))
        << gathering.arrived << " of " << kThreads << " tasks ran";
    // All of them are done with it before it goes (a pool that never runs some fails by hanging here).
    gathering.all.wait(lock, [&] { return gathering.left == kThreads; });
    EXPECT_EQ(gathering.stranded, 0);
  }
}

TEST(WorkerPool, JoinRunsWhatIsQueuedFirst) {
  std::atomic<int> ran{0};
  WorkerPool pool(2);
  for (int i = 0; i < 1000; ++i) pool.post([&ran] { ++ran; });
  pool.join();
  EXPECT_EQ(ran, 1000);
  pool.join();  // again: nothing left to do
}

}  // namespace
}  // namespace redar::http
