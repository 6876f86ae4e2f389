#pragma once
// Two instances of something (two services, two stores on one database) worked on at the same
// moment from several threads each.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace redar::testing {

// Runs `work(instance, round)` on `per_instance` threads for each of `first` and `second`, all
// released at once; an exception on a thread is a test failure.
template <class Instance>
void together(int per_instance, Instance& first, Instance& second, const std::function<void(Instance&, int)>& work) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * per_instance; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < 2 * per_instance) std::this_thread::yield();
      try {
        work(t % 2 ? second : first, t / 2);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace redar::testing
