#pragma once
// An answer that waits for an event or a deadline, whichever comes first. A handler hands one over
// in Response::deferred instead of answering; the connection then waits on its own loop, holding
// only its socket, its coroutine's frames and this object: no worker thread, no stack. Each wake-up
// has the answer rechecked on a worker (a wake-up may be for something the request does not care
// about); the deadline answers without one.
#include <chrono>
#include <functional>
#include <mutex>

#include "http/message.hpp"

namespace redar::http {

class Deferred {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deferred(Clock::time_point deadline) : deadline_(deadline) {}
  virtual ~Deferred() = default;
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;

  Clock::time_point deadline() const { return deadline_; }
  // After a wake-up, on a worker: true when it has composed the answer in `res`, false to wait on.
  // What it throws becomes the answer, as with a handler.
  virtual bool recheck(Response& res) = 0;
  // At the deadline, on the connection's loop (so it must not block): the answer.
  virtual void expire(Response& res) = 0;

  // From any thread: what the answer waits for may have happened. Runs the connection's listener,
  // at once, or as soon as it is set when none is yet.
  void wake();
  // Set once by the connection; `listener` runs on the waking thread and must only hand the
  // wake-up over to the connection's loop.
  void listen(std::function<void()> listener);

 private:
  Clock::time_point deadline_;
  std::mutex mutex_;
  std::function<void()> listener_;
  bool woken_early_ = false;  // woken before a listener was set
};

}  // namespace redar::http
