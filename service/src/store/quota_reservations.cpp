/*
 * Keeps one account per user, with the sum of the bytes held and pointers to the live holds, all
 * guarded by the owner's mutex. A Hold registers itself on construction, grows through cover() and
 * leaves on destruction, so the owner must outlive its holds. The account's sum changes in step
 * with each hold's own figure.
 */
#include "store/quota_reservations.hpp"

#include <algorithm>

namespace redar {

QuotaReservations::Hold::Hold(QuotaReservations& owner, std::int64_t user, std::optional<std::int64_t> declared)
    : owner_(owner), user_(user), ahead_allowed_(!declared) {
  std::lock_guard lock(owner_.mutex_);
  owner_.accounts_[user_].holds.push_back(this);
}

QuotaReservations::Hold::~Hold() {
  std::lock_guard lock(owner_.mutex_);
  auto it = owner_.accounts_.find(user_);
  if (it == owner_.accounts_.end()) return;
  auto& account = it->second;
  account.held -= held_;
  std::erase(account.holds, this);
  if (account.holds.empty()) owner_.accounts_.erase(it);
}

void QuotaReservations::Hold::release() {
  std::lock_guard lock(owner_.mutex_);
  auto it = owner_.accounts_.find(user_);
  if (it == owner_.accounts_.end()) return;
  it->second.held -= held_;
  held_ = 0;
  needed_ = 0;
}

// `usage` runs with the mutex held, so it must not call back into these reservations.
bool QuotaReservations::Hold::cover(std::int64_t total, const std::function<Usage()>& usage) {
  std::lock_guard lock(owner_.mutex_);
  auto& account = owner_.accounts_[user_];
  if (total <= held_) {
    needed_ = std::max(needed_, total);
    return true;
  }
  // Read under the lock, so that two uploads cannot both take the same room.
  const auto now = usage();
  // This hold's own bytes are added back because `total` includes them. With a limit of 100 MiB,
  // 90 used and 6 held by others, 4 MiB remain: a total of 3 fits, but not the extra step.
  std::int64_t room = now.limit - now.used - (account.held - held_);
  if (total > room) room += owner_.reclaim_ahead(account, this, total - room);
  if (total > room) return false;
  std::int64_t target = total;
  if (ahead_allowed_ && total + kStep <= room) target = total + kStep;
  account.held += target - held_;
  held_ = target;
  needed_ = total;
  return true;
}

std::int64_t QuotaReservations::reclaim_ahead(Account& account, const Hold* except, std::int64_t want) {
  std::int64_t freed = 0;
  for (auto* hold : account.holds) {
    if (freed >= want) break;
    if (hold == except) continue;
    // Only the part beyond needed_ can be taken.
    const std::int64_t give = std::min(hold->held_ - hold->needed_, want - freed);
    if (give <= 0) continue;
    hold->held_ -= give;
    account.held -= give;
    freed += give;
  }
  return freed;
}

std::int64_t QuotaReservations::held(std::int64_t user) {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(user);
  return it == accounts_.end() ? 0 : it->second.held;
}

}  // namespace redar
