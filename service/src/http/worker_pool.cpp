#include "http/worker_pool.hpp"

#include <chrono>

namespace redar::http {

namespace {

// How long a thread out of work looks for more before it sleeps: a few requests' worth under load,
// little processor time spent when there is none.
constexpr auto kLookFor = std::chrono::microseconds(50);
// Threads that may look at once: with one, a second request arriving while the first is taken
// already wakes a sleeping thread; more cost processor time for little.
constexpr std::size_t kLookers = 2;

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  join();
}

void WorkerPool::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    queued_.store(queue_.size());
    // A thread that is looking takes one task (it checks the queue under the lock before it
    // sleeps); any more wake sleeping threads, so that a task that blocks holds up no other.
    wake = sleeping_ > 0 && queue_.size() > looking_;
  }
  if (wake) wake_.notify_one();
}

void WorkerPool::join() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

// Takes the next task, if any, with the lock held.
bool WorkerPool::take_locked(std::function<void()>& task) {
  if (queue_.empty()) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size());
  return true;
}

void WorkerPool::run() {
  std::function<void()> task;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!take_locked(task)) {
      // Out of work: look for more a short while, unless enough threads already do, then sleep.
      // The count of those looking changes under the lock only, so that post() never counts a
      // thread that has already stopped looking.
      bool found = false;
      if (looking_ < kLookers) {
        ++looking_;
        const auto until = std::chrono::steady_clock::now() + kLookFor;
        while (!found && std::chrono::steady_clock::now() < until) {
          lock.unlock();
          while (queued_.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          lock.lock();
          found = take_locked(task);
        }
        --looking_;
      }
      if (!found) {
        ++sleeping_;
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        --sleeping_;
        if (!take_locked(task)) return;  // stopping, with nothing left to run
      }
    }
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace redar::http
