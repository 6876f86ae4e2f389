/*
 * Keeps each owner's wake functions in a list under one mutex, and hands out registrations that
 * find their own entry again by its iterator when they end.
 */
#include "changes/waiters.hpp"

namespace redar::changes {

Waiters::Registration& Waiters::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The waiter held so far must go before its place is overwritten, or nothing could remove it.
    drop();
    waiters_ = other.waiters_;
    owner_ = other.owner_;
    at_ = other.at_;
    other.waiters_ = nullptr;
  }
  return *this;
}

void Waiters::Registration::drop() {
  if (!waiters_) return;
  waiters_->remove(owner_, at_);
  waiters_ = nullptr;
}

Waiters::Registration Waiters::add(std::int64_t owner, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  auto& list = by_owner_[owner];
  // begin() is then the new entry, and a list iterator stays valid while other waiters come and
  // go.
  list.push_front(std::move(wake));
  ++count_;
  return Registration(this, owner, list.begin());
}

void Waiters::remove(std::int64_t owner, List::iterator at) {
  std::lock_guard lock(mutex_);
  auto found = by_owner_.find(owner);
  found->second.erase(at);
  if (found->second.empty()) by_owner_.erase(found);
  --count_;
}

void Waiters::wake(std::int64_t owner) {
  // Holding the lock while waking makes remove wait, so no function runs once its registration is
  // dropped.
  std::lock_guard lock(mutex_);
  if (closed_) return;
  auto found = by_owner_.find(owner);
  if (found == by_owner_.end()) return;
  for (auto& wake_one : found->second) wake_one();
}

void Waiters::wake_all() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  for (auto& [owner, list] : by_owner_)
    for (auto& wake_one : list) wake_one();
}

std::size_t Waiters::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void Waiters::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

}  // namespace redar::changes
