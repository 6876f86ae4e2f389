#pragma once
// The requests that wait for a change of an account's items (the long-poll), by owner: each is a
// small registration holding the function that wakes it. A change that commits wakes its owner's
// waiters; a lost view of other instances' changes (the database's notifications) wakes them all, so
// that each looks again. Any thread may add, wake or drop a waiter.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

namespace redar::changes {

class Waiters {
  using List = std::list<std::function<void()>>;

 public:
  // Removes its waiter when it ends: after that its wake function is never called again.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { drop(); }
    void drop();

   private:
    friend class Waiters;
    Registration(Waiters* waiters, std::int64_t owner, List::iterator at) : waiters_(waiters), owner_(owner), at_(at) {}
    Waiters* waiters_ = nullptr;
    std::int64_t owner_ = 0;
    List::iterator at_;
  };

  // `wake` runs on the waking thread, with the registry's lock held: it must only hand the wake-up
  // over (post it to the waiter's own loop), never block or add and drop waiters.
  Registration add(std::int64_t owner, std::function<void()> wake);
  void wake(std::int64_t owner);
  void wake_all();
  // Waiters registered now.
  std::size_t count() const;
  // From now on wakes nobody (the loops the wake-ups would go to are ending).
  void close();

 private:
  void remove(std::int64_t owner, List::iterator at);

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, List> by_owner_;
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace redar::changes
