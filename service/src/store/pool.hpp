#pragma once
// Connections shared by the threads that use a store, each lent to one thread at a time: the
// metadata stores' database connections (a fixed number, opened at start) and the S3 client's curl
// handles (opened when every one is lent, kept for reuse). A Lease gives its connection back when it
// ends.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace redar {

// `Factory` opens one connection: a callable that returns a std::unique_ptr to a Connection (with
// the deleter that closes it). A growing pool calls it from any borrowing thread.
template <class Connection, class Factory>
requires std::is_invocable_v<Factory&>
class Pool {
 public:
  using Owned = std::invoke_result_t<Factory&>;

  // Opens `size` connections now, one after another (at least one), and lends only those: a
  // borrower waits while every one is lent.
  Pool(Factory factory, std::size_t size) : factory_(std::move(factory)), limit_(std::max<std::size_t>(size, 1)) {
    all_.reserve(*limit_);
    while (all_.size() < *limit_) {
      all_.push_back(factory_());
      idle_.push_back(all_.back().get());
    }
  }

  // Opens a connection only when none is idle: as many as are ever borrowed at once, and no
  // borrower waits.
  explicit Pool(Factory factory) : factory_(std::move(factory)) {}

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  class Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.give_back(connection_); }

    // (A reference unless Connection is void, as libcurl's CURL may be.)
    std::add_lvalue_reference_t<Connection> operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }
    Connection* get() const { return connection_; }

   private:
    friend class Pool;
    Lease(Pool& pool, Connection* connection) : pool_(pool), connection_(connection) {}
    Pool& pool_;
    Connection* connection_;
  };

  // An idle connection, the most recently returned first (its caches and sockets are warm).
  Lease lease() {
    {
      std::unique_lock lock(mutex_);
      if (limit_) available_.wait(lock, [&] { return !idle_.empty(); });
      if (!idle_.empty()) {
        Connection* connection = idle_.back();
        idle_.pop_back();
        return Lease(*this, connection);
      }
    }
    // Opened outside the lock: the others lend and return meanwhile.
    Owned opened = factory_();
    Connection* connection = opened.get();
    std::lock_guard lock(mutex_);
    all_.push_back(std::move(opened));
    return Lease(*this, connection);
  }

 private:
  void give_back(Connection* connection) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(connection);
    }
    if (limit_) available_.notify_one();
  }

  Factory factory_;
  std::optional<std::size_t> limit_;  // none: the pool grows
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<Owned> all_;
  std::vector<Connection*> idle_;
};

}  // namespace redar
