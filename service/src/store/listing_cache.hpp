#pragma once
// Folder listings built recently (their breadcrumb and items as JSON text), reused while the
// owner's items version stays the same. Bounded in bytes; the oldest entries are dropped first.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace redar {

class ListingCache {
 public:
  struct Entry {
    std::uint64_t version = 0;  // the owner's items version read before the listing was built
    std::string text;           // listing text up to, not including, the storage figures
    std::int64_t used = 0;      // bytes the owner's items took at that version
  };

  explicit ListingCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The entry of this owner's folder (0: the root) built at `version`, or null.
  std::shared_ptr<const Entry> find(std::int64_t owner, std::int64_t folder, std::uint64_t version);
  void store(std::int64_t owner, std::int64_t folder, std::shared_ptr<const Entry> entry);
  // Whether an entry of this many bytes of text would be kept at all.
  bool keeps(std::size_t bytes) const { return bytes <= max_bytes_; }

 private:
  using Key = std::pair<std::int64_t, std::int64_t>;
  struct Slot {
    std::shared_ptr<const Entry> entry;
    std::list<Key>::iterator age;
  };
  void drop(std::map<Key, Slot>::iterator it);

  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::map<Key, Slot> slots_;
  std::list<Key> oldest_first_;
  std::size_t bytes_ = 0;
};

}  // namespace redar
