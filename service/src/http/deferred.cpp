/*
 * One mutex orders wake() and listen(), so a wake-up that comes before the listener is kept, not
 * lost.
 */
#include "http/deferred.hpp"

namespace redar::http {

void Deferred::wake() {
  std::lock_guard lock(mutex_);
  if (listener_)
    listener_();
  else
    woken_early_ = true;
}

void Deferred::listen(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  if (woken_early_) listener_();
}

}  // namespace redar::http
