#pragma once
// The threads that run route handlers and body readers, which may block on the database or the
// disk. Waking a sleeping thread costs a context switch on each side, which for short tasks (a
// listing from the cache) costs more than the task itself, most of all on a machine with few
// processors. So a thread that runs out of work first looks for more for a short while (two threads
// at most at a time), and a new task wakes a sleeping thread only when more tasks wait than threads
// look: under a steady stream of requests the tasks go to threads that are awake, and as many tasks
// may block at once as there are threads.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace redar::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on one of the threads; from any thread.
  void post(std::function<void()> task);
  // Runs what is queued, then ends the threads; no task may be posted after it.
  void join();

 private:
  void run();
  bool take_locked(std::function<void()>& task);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t sleeping_ = 0;
  bool stopping_ = false;
  std::size_t looking_ = 0;             // threads looking for work before they sleep
  std::atomic<std::size_t> queued_{0};  // the queue's length, for them to watch without the lock
  std::vector<std::thread> threads_;
};

}  // namespace redar::http
