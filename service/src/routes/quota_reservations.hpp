#pragma once
// Bytes of uploads in flight, per user: an upload reserves room in its owner's quota as its bytes
// arrive, so that concurrent uploads together can never write much more than the quota allows.
// Room is the quota less what is stored less what other uploads hold; a reservation is released
// when its upload ends (recorded or not).
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "store/store.hpp"

namespace redar {

class QuotaReservations {
 public:
  class Hold {
   public:
    Hold(QuotaReservations& owner, std::int64_t user) : owner_(owner), user_(user) {}
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Makes sure `total` bytes are held (reserving ahead in steps); false when they do not fit.
    bool cover(std::int64_t total, const std::function<Usage()>& usage);

   private:
    QuotaReservations& owner_;
    std::int64_t user_;
    std::int64_t held_ = 0;
  };

  // Reservations grow by this much at a time, so that the stored usage is read once per step.
  static constexpr std::int64_t kStep = 4 * 1024 * 1024;

 private:
  std::mutex mutex_;
  std::unordered_map<std::int64_t, std::int64_t> held_;
};

}  // namespace redar
