// The connection pool of the stores: a connection is lent to one thread at a time, a fixed pool
// opens its connections at start and never more, a growing one opens one only when every open one
// is lent, and a connection that cannot be opened fails the borrower without spoiling the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/pool.hpp"

namespace redar {
namespace {

struct Probe {
  int number = 0;
  std::atomic<int> borrowers{0};
  std::atomic<int> uses{0};
};

// Opens numbered probes and counts those closed; refuses to open more than `limit`.
struct Probes {
  std::mutex mutex;
  int opened = 0;
  int limit = 1000;
  std::atomic<int> closed{0};
  std::vector<Probe*> all;
};

struct CloseProbe {
  Probes* probes;
  void operator()(Probe* p) const {
    ++probes->closed;
    delete p;
  }
};

struct OpenProbe {
  Probes* probes;
  std::unique_ptr<Probe, CloseProbe> operator()() const {
    std::lock_guard lock(probes->mutex);
    if (probes->opened >= probes->limit) throw std::runtime_error("cannot open");
    std::unique_ptr<Probe, CloseProbe> p(new Probe, CloseProbe{probes});
    p->number = ++probes->opened;
    probes->all.push_back(p.get());
    return p;
  }
};

using ProbePool = Pool<Probe, OpenProbe>;

// `threads` threads each borrow `rounds` times; every borrower checks that it holds the connection
// alone. Returns how many times a connection was found shared.
int borrow_from_many_threads(ProbePool& pool, int threads, int rounds) {
  std::atomic<int> shared{0};
  std::vector<std::thread> borrowers;
  for (int t = 0; t < threads; ++t)
    borrowers.emplace_back([&] {
      for (int r = 0; r < rounds; ++r) {
        auto lease = pool.lease();
        if (lease->borrowers.fetch_add(1) != 0) ++shared;
        ++lease->uses;
        std::this_thread::yield();
        lease->borrowers.fetch_sub(1);
      }
    });
  for (auto& b : borrowers) b.join();
  return shared;
}

TEST(Pool, AFixedPoolLendsEachOfItsConnectionsToOneThreadAtATime) {
  struct Case {
    std::size_t size;
    int opened;  // a pool of none has one
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
    Probes probes;
    {
      ProbePool pool(OpenProbe{&probes}, c.size);
      EXPECT_EQ(probes.opened, c.opened) << "opened at start, size " << c.size;
      EXPECT_EQ(borrow_from_many_threads(pool, 8, 300), 0) << "size " << c.size;
      EXPECT_EQ(probes.opened, c.opened) << "no more opened, size " << c.size;
      int uses = 0;
      for (auto* p : probes.all) uses += p->uses;
      EXPECT_EQ(uses, 8 * 300);
    }
    EXPECT_EQ(probes.closed, c.opened) << "every one closed with the pool, size " << c.size;
  }
}

TEST(Pool, AGrowingPoolOpensOnlyWhenEveryOpenConnectionIsLent) {
  Probes probes;
  {
    ProbePool pool(OpenProbe{&probes});
    EXPECT_EQ(probes.opened, 0);
    {
      auto a = pool.lease();
      auto b = pool.lease();
      EXPECT_NE(a.get(), b.get());
      EXPECT_EQ(probes.opened, 2);
    }
    // The one given back last comes first again, and none is opened while one is idle.
    Probe* last = nullptr;
    {
      auto a = pool.lease();
      {
        auto b = pool.lease();
        last = b.get();
      }
      auto c = pool.lease();
      EXPECT_EQ(c.get(), last);
    }
    EXPECT_EQ(probes.opened, 2);
    EXPECT_EQ(borrow_from_many_threads(pool, 8, 300), 0);
    EXPECT_LE(probes.opened, 8) << "at most one per borrower at once";
  }
  EXPECT_EQ(probes.closed, probes.opened);
}

TEST(Pool, AConnectionThatCannotBeOpenedFailsOnlyItsBorrower) {
  {
    // A fixed pool that cannot open all its connections is not made, and closes those it opened.
    Probes probes;
    probes.limit = 1;
    EXPECT_THROW(ProbePool(OpenProbe{&probes}, 2), std::runtime_error);
    EXPECT_EQ(probes.opened, 1);
    EXPECT_EQ(probes.closed, 1);
  }
  Probes probes;
  probes.limit = 0;
  ProbePool pool(OpenProbe{&probes});
  EXPECT_THROW(pool.lease(), std::runtime_error);
  probes.limit = 1;
  {
    auto a = pool.lease();
    EXPECT_THROW(pool.lease(), std::runtime_error) << "every open one is lent";
  }
  auto again = pool.lease();  // the idle one, without opening
  EXPECT_EQ(again->number, 1);
  EXPECT_EQ(probes.opened, 1);
}

}  // namespace
}  // namespace redar
