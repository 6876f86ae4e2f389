// Room held in the quota by uploads in flight: uploads that fit together are all taken, whether
// they declare their length or not, and together they never hold more than the room there is.
#include "store/quota_reservations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "service_process.hpp"

namespace redar {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kUser = 7;
// 6 MiB of room: 8 MiB of quota with 2 MiB stored.
const std::function<Usage()> kUsage = [] { return Usage{2 * kMiB, 8 * kMiB}; };

TEST(QuotaReservations, DeclaredLengthsHoldExactlyTheirLength) {
  QuotaReservations reservations;
  std::vector<std::unique_ptr<QuotaReservations::Hold>> holds;
  for (int i = 0; i < 6; ++i) {
    holds.push_back(std::make_unique<QuotaReservations::Hold>(reservations, kUser, kMiB));
    EXPECT_TRUE(holds.back()->cover(kMiB, kUsage)) << i;
    EXPECT_EQ(reservations.held(kUser), (i + 1) * kMiB);
  }
  QuotaReservations::Hold seventh(reservations, kUser, 1);
  EXPECT_FALSE(seventh.cover(1, kUsage));
  holds.pop_back();
  EXPECT_TRUE(seventh.cover(1, kUsage));
  EXPECT_EQ(reservations.held(kUser), 5 * kMiB + 1);
  holds.clear();
  EXPECT_EQ(reservations.held(kUser), 1);
}

TEST(QuotaReservations, AnUnknownLengthHoldsAheadOnlyWhatOthersDoNotNeed) {
  QuotaReservations reservations;
  QuotaReservations::Hold chunked(reservations, kUser, std::nullopt);
  ASSERT_TRUE(chunked.cover(1024, kUsage));
  EXPECT_EQ(reservations.held(kUser), 1024 + QuotaReservations::kStep);  // a whole step fits

  // An upload of declared length takes the room held ahead when it needs it, and no more ...
  QuotaReservations::Hold declared(reservations, kUser, 5 * kMiB);
  ASSERT_TRUE(declared.cover(5 * kMiB, kUsage));
  EXPECT_EQ(reservations.held(kUser), 6 * kMiB);
  // ... leaving the chunked upload the rest of the room, and never what its bytes already hold.
  EXPECT_TRUE(chunked.cover(kMiB, kUsage));
  EXPECT_FALSE(chunked.cover(kMiB + 1, kUsage));
  QuotaReservations::Hold late(reservations, kUser, 2);
  EXPECT_FALSE(late.cover(2, kUsage));
}

TEST(QuotaReservations, AnUnknownLengthTakesAStepOnlyWhenTheWholeStepFits) {
  QuotaReservations reservations;
  QuotaReservations::Hold declared(reservations, kUser, 3 * kMiB);
  ASSERT_TRUE(declared.cover(3 * kMiB, kUsage));
  QuotaReservations::Hold chunked(reservations, kUser, std::nullopt);
  ASSERT_TRUE(chunked.cover(1024, kUsage));
  EXPECT_EQ(reservations.held(kUser), 3 * kMiB + 1024);  // 3 MiB left: less than a step
  ASSERT_TRUE(chunked.cover(3 * kMiB, kUsage));
  EXPECT_EQ(reservations.held(kUser), 6 * kMiB);
  EXPECT_FALSE(chunked.cover(3 * kMiB + 1, kUsage));
}

TEST(QuotaReservations, ConcurrentUploadsThatFitAreAllTakenAndNeverOverrunTheRoom) {
  // Declared and chunked uploads whose bytes together need exactly the room, written in pieces
  // from several threads at once, in several rounds: every piece is covered, and at no moment is
  // more held than there is room.
  for (int round = 0; round < 20; ++round) {
    QuotaReservations reservations;
    std::atomic<int> refused{0};
    std::atomic<std::int64_t> most_held{0};
    std::vector<std::thread> uploads;
    const std::vector<std::pair<bool, std::int64_t>> plan = {{true, kMiB},     {true, kMiB},      {false, kMiB},
                                                             {true, 2 * kMiB}, {false, kMiB / 2}, {false, kMiB / 2}};
    for (auto [declares, size] : plan) {
      uploads.emplace_back([&, declares, size] {
        QuotaReservations::Hold hold(reservations, kUser, declares ? std::optional<std::int64_t>(size) : std::nullopt);
        if (declares && !hold.cover(size, kUsage)) ++refused;
        for (std::int64_t done = 0; done < size;) {
          done = std::min(size, done + 64 * 1024);
          if (!hold.cover(done, kUsage)) {
            ++refused;
            return;
          }
          auto now = reservations.held(kUser);
          auto seen = most_held.load();
          while (now > seen && !most_held.compare_exchange_weak(seen, now)) {}
        }
      });
    }
    for (auto& t : uploads) t.join();
    EXPECT_EQ(refused, 0) << "round " << round;
    EXPECT_LE(most_held, 6 * kMiB) << "round " << round;
    EXPECT_EQ(reservations.held(kUser), 0);
  }
}

}  // namespace

namespace testing {
namespace {

TEST(HttpQuota, ConcurrentUploadsThatFitAreAllTaken) {
  ServiceProcess svc;
  // Each account has 8 MiB of quota with 2 MiB stored. Five uploads of 1 MiB fit in the 6 MiB left,
  // framing included, whatever their order; of eleven, at least five are taken in any order, and
  // what is stored in the end stays within the quota.
  for (int count : {5, 11}) {
    auto token = svc.add_user("user" + std::to_string(count) + "@x.test", 8 * kMiB);
    {
      auto c = svc.client();
      ASSERT_EQ(upload(c, token, "stored.bin", std::string(2 * kMiB, 's'))->status, 201);
    }
    std::vector<int> statuses(static_cast<std::size_t>(count));
    std::vector<std::thread> uploads;
    for (int i = 0; i < count; ++i)
      uploads.emplace_back([&, i] {
        auto c = svc.client();
        auto r = upload(c, token, std::to_string(i) + ".bin", std::string(kMiB, static_cast<char>('a' + i)));
        statuses[static_cast<std::size_t>(i)] = r ? r->status : 0;
      });
    for (auto& t : uploads) t.join();
    auto taken = std::count(statuses.begin(), statuses.end(), 201);
    EXPECT_GE(taken, 5) << count << " uploads";
    EXPECT_EQ(taken + std::count(statuses.begin(), statuses.end(), 413), count);
    auto c = svc.client();
    auto storage = body_of(list(c, token)).at("storage");
    EXPECT_LE(storage.at("used").get<std::int64_t>(), 8 * kMiB) << storage;
    EXPECT_EQ(storage.at("used").get<std::int64_t>(), (2 + taken) * kMiB) << storage;
  }
}

}  // namespace
}  // namespace testing
}  // namespace redar
