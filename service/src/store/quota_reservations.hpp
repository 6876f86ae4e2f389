#pragma once
// Bytes of uploads in flight, per user: an upload holds room in its owner's quota before its bytes
// are written, so that concurrent uploads together can never write more than the quota allows.
// Room is the quota less what is stored less what other uploads hold; a hold is released when its
// upload ends (recorded or not).
//
// An upload that declares its length holds exactly that much (capped by the largest upload) and
// never more. An upload of unknown length holds ahead of its bytes in steps, so that the stored
// usage is read once per step rather than once per piece; it takes a step only when the whole
// step fits, and what it holds ahead is given up whenever another upload needs that room.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "store/metadata/metadata.hpp"

namespace redar {

class QuotaReservations {
 public:
  class Hold {
   public:
    // `declared`: the most bytes the upload can bring, when it says so in advance.
    Hold(QuotaReservations& owner, std::int64_t user, std::optional<std::int64_t> declared);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Makes sure `total` bytes are held; false when they do not fit.
    bool cover(std::int64_t total, const std::function<Usage()>& usage);
    // Gives up all the room held, once the upload is recorded (and so counted in what is stored):
    // at once, so that other uploads do not meet it counted twice while this one's answer goes out.
    void release();

   private:
    friend class QuotaReservations;
    QuotaReservations& owner_;
    std::int64_t user_;
    bool ahead_allowed_;
    std::int64_t held_ = 0;    // room taken from the quota
    std::int64_t needed_ = 0;  // bytes the upload has asked to cover; held_ - needed_ is held ahead
  };

  // A hold of unknown length grows by this much at a time.
  static constexpr std::int64_t kStep = 4 * 1024 * 1024;

  // What the user's uploads hold together (for checks).
  std::int64_t held(std::int64_t user);

 private:
  struct Account {
    std::int64_t held = 0;
    std::vector<Hold*> holds;
  };
  // Gives up room held ahead by the user's other holds until `want` bytes are freed or none is
  // left; returns what was freed.
  std::int64_t reclaim_ahead(Account& account, const Hold* except, std::int64_t want);

  std::mutex mutex_;
  std::unordered_map<std::int64_t, Account> accounts_;
};

}  // namespace redar
