/*
 * Keeps, for each user, the sum of what that user's Holds have reserved. cover raises a Hold's
 * share and the sum together under the mutex, and the destructor takes the share back out,
 * dropping the entry at zero.
 */
#include "routes/quota_reservations.hpp"

#include <algorithm>

namespace redar {

QuotaReservations::Hold::~Hold() {
  if (held_ == 0) return;
  std::lock_guard lock(owner_.mutex_);
  auto it = owner_.held_.find(user_);
  if (it == owner_.held_.end()) return;
  it->second -= held_;
  if (it->second <= 0) owner_.held_.erase(it);
}

bool QuotaReservations::Hold::cover(std::int64_t total, const std::function<Usage()>& usage) {
  if (total <= held_) return true;
  std::lock_guard lock(owner_.mutex_);
  // Read under the lock, so that two uploads cannot both take the same room.
  const auto now = usage();
  auto& all = owner_.held_[user_];
  const std::int64_t room = now.limit - now.used - (all - held_);
  if (total > room) {
    if (all == 0) owner_.held_.erase(user_);
    return false;
  }
  // Takes a step ahead, but no more than the room: with 4 MiB held, 7 MiB of room and a total of 5
  // MiB, the target is min(7, max(5, 8)) = 7 MiB. As total is above held_ and within room, a hold
  // never shrinks here.
  const std::int64_t target = std::min(room, std::max(total, held_ + kStep));
  all += target - held_;
  held_ = target;
  return true;
}

}  // namespace redar
