/*
 * Keeps at most one entry per owner and folder under a mutex, with slots_, oldest_first_ and
 * bytes_ changed together.
 */
#include "store/listing_cache.hpp"

namespace redar {

// A hit does not renew the entry's age, so eviction follows the order of storing.
std::shared_ptr<const ListingCache::Entry> ListingCache::find(std::int64_t owner, std::int64_t folder,
                                                              std::uint64_t version) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find({owner, folder});
  if (it == slots_.end() || it->second.entry->version != version) return nullptr;
  return it->second.entry;
}

void ListingCache::store(std::int64_t owner, std::int64_t folder, std::shared_ptr<const Entry> entry) {
  const auto size = entry->text.size();
  std::lock_guard lock(mutex_);
  // The old entry goes before the size check, so a new one too large to keep still removes it.
  if (auto it = slots_.find({owner, folder}); it != slots_.end()) drop(it);
  if (size > max_bytes_) return;
  while (bytes_ + size > max_bytes_ && !oldest_first_.empty()) drop(slots_.find(oldest_first_.front()));
  auto age = oldest_first_.insert(oldest_first_.end(), Key{owner, folder});
  slots_.emplace(Key{owner, folder}, Slot{std::move(entry), age});
  bytes_ += size;
}

// The caller must hold mutex_.
void ListingCache::drop(std::map<Key, Slot>::iterator it) {
  bytes_ -= it->second.entry->text.size();
  oldest_first_.erase(it->second.age);
  slots_.erase(it);
}

}  // namespace redar
