// The cache of folder listings: an entry answers only for its owner, folder and items version, and
// the whole cache stays within its byte bound, dropping the oldest entries first.
#include <gtest/gtest.h>

#include "store/listing_cache.hpp"

namespace redar {
namespace {

std::shared_ptr<ListingCache::Entry> entry(std::uint64_t version, std::size_t bytes) {
  auto e = std::make_shared<ListingCache::Entry>();
  e->version = version;
  e->text = std::string(bytes, 'j');
  e->used = static_cast<std::int64_t>(bytes);
  return e;
}

TEST(ListingCache, AnswersOnlyForTheSameOwnerFolderAndVersion) {
  ListingCache cache(1000);
  cache.store(1, 0, entry(5, 10));
  cache.store(1, 42, entry(5, 20));
  cache.store(2, 0, entry(6, 30));
  ASSERT_NE(cache.find(1, 0, 5), nullptr);
  EXPECT_EQ(cache.find(1, 0, 5)->used, 10);
  EXPECT_EQ(cache.find(1, 42, 5)->used, 20);
  EXPECT_EQ(cache.find(2, 0, 6)->used, 30);
  EXPECT_EQ(cache.find(1, 0, 6), nullptr);   // the owner's items changed since
  EXPECT_EQ(cache.find(2, 42, 6), nullptr);  // never listed
  cache.store(1, 0, entry(7, 11));           // a newer listing replaces the old one
  EXPECT_EQ(cache.find(1, 0, 5), nullptr);
  EXPECT_EQ(cache.find(1, 0, 7)->used, 11);
}

TEST(ListingCache, StaysWithinItsBoundDroppingTheOldestFirst) {
  ListingCache cache(100);
  cache.store(1, 1, entry(1, 40));
  cache.store(1, 2, entry(1, 40));
  for (int i = 0; i < 10; ++i) cache.store(1, 2, entry(1, 40));  // replacing does not pile up
  EXPECT_NE(cache.find(1, 1, 1), nullptr);
  cache.store(1, 3, entry(1, 40));  // 120 bytes would be too many: folder 1 goes
  EXPECT_EQ(cache.find(1, 1, 1), nullptr);
  EXPECT_NE(cache.find(1, 2, 1), nullptr);
  EXPECT_NE(cache.find(1, 3, 1), nullptr);
  cache.store(1, 2, entry(2, 101));  // larger than the whole bound: not kept, and the old one is gone
  EXPECT_EQ(cache.find(1, 2, 1), nullptr);
  EXPECT_EQ(cache.find(1, 2, 2), nullptr);
  cache.store(1, 4, entry(1, 60));  // fits beside folder 3 again
  EXPECT_NE(cache.find(1, 3, 1), nullptr);
  EXPECT_NE(cache.find(1, 4, 1), nullptr);
}

}  // namespace
}  // namespace redar
