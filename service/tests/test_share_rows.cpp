// Share links' rows on real databases (SQLite in a file, PostgreSQL 15 of the backends fixture): the
// count of live links kept on each item through making, revoking and expiry, given times rather than
// waited for; expired links retired once however many folds race on any number of stores; a link's
// lookup by its digest, and its end with its item.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "errors.hpp"
#include "store_case.hpp"

namespace redar {
namespace {

class ShareRowsTest : public testing::StoreCase {
 protected:
  ShareRowsTest() : StoreCase(1000) {}
  ShareRow add(const Item& item, std::optional<std::int64_t> expires_ms, std::int64_t now_ms = 10) {
    NewShare share{random_uid(), "", "", expires_ms};
    share.digest = "digest-" + share.id;
    digests_.push_back(share.digest);
    return store_->add_share(alice_, item.uid, share, now_ms);
  }
  std::int64_t count(const Item& item) { return store_->item(alice_, item.uid)->shares; }
  // What a folder listing reads of each item, by name.
  std::map<std::string, std::int64_t> listed(const Item* folder) {
    std::map<std::string, std::int64_t> out;
    store_->each_child(alice_, folder, [&out](const ItemView& v) { out[std::string(v.name)] = v.shares; });
    return out;
  }
  std::vector<std::string> digests_;
};

INSTANTIATE_TEST_SUITE_P(Databases, ShareRowsTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(ShareRowsTest, TheCountFollowsMakingRevokingAndExpiry) {
  auto box = folder("box");
  auto a = file("a.txt", 1, &box);
  auto b = file("b.txt", 1, &box);
  add(a, 100);
  add(a, 200);
  const auto lasting = add(a, std::nullopt);
  add(b, 100);
  EXPECT_EQ(listed(&box), (std::map<std::string, std::int64_t>{{"a.txt", 3}, {"b.txt", 1}}));

  struct Step {
    std::int64_t now_ms;
    std::int64_t a, b;
  };
  // Expiry is at the given millisecond: a link expiring at 100 is dead at 100. A fold repeated at the
  // same time, or at an earlier one, changes nothing.
  for (const auto& step : {Step{99, 3, 1}, Step{100, 2, 0}, Step{100, 2, 0}, Step{50, 2, 0}, Step{250, 1, 0}}) {
    store_->fold_expired_shares(alice_, step.now_ms);
    EXPECT_EQ(count(a), step.a) << "at " << step.now_ms;
    EXPECT_EQ(count(b), step.b) << "at " << step.now_ms;
    EXPECT_EQ(listed(&box), (std::map<std::string, std::int64_t>{{"a.txt", step.a}, {"b.txt", step.b}}));
  }
  // Revoking an expired link leaves the count alone (it left it at expiry); a live one lowers it.
  const auto links = store_->shares_of(alice_, a.uid);
  ASSERT_EQ(links.size(), 3u);
  const auto expired = std::find_if(links.begin(), links.end(), [](const ShareRow& r) { return r.expires_ms == 100; });
  ASSERT_NE(expired, links.end());
  EXPECT_TRUE(store_->remove_share(alice_, expired->id));
  EXPECT_EQ(count(a), 1);
  EXPECT_FALSE(store_->remove_share(bob_, lasting.id));  // not bob's
  EXPECT_TRUE(store_->remove_share(alice_, lasting.id));
  EXPECT_FALSE(store_->remove_share(alice_, lasting.id));
  EXPECT_EQ(count(a), 0);
  // Bob's folds and links touch none of alice's counts.
  store_->fold_expired_shares(bob_, 1'000'000);
  EXPECT_EQ(count(b), 0);
  EXPECT_THROW(store_->add_share(bob_, a.uid, NewShare{random_uid(), "d", "", std::nullopt}, 10), ServiceError);
}

// The feed's records carry the count of links: each change of the count gives the item again, at
// the version it had, to a client that follows the feed.
TEST_P(ShareRowsTest, EachChangeOfTheCountGivesTheItemAgainInTheFeed) {
  auto a = file("a.txt", 1);
  auto b = file("b.txt", 1);
  auto start = store_->changes(alice_, std::nullopt, 100);
  ASSERT_TRUE(start);
  auto at = start->next;
  std::optional<ShareRow> lasting;
  struct Step {
    const char* what;
    std::function<void()> act;
    std::int64_t shares;
  };
  const std::vector<Step> steps = {
      {"made", [&] { lasting = add(a, std::nullopt); }, 1},
      {"made, expiring", [&] { add(a, 100); }, 2},
      {"expired", [&] { store_->fold_expired_shares(alice_, 100); }, 1},
      {"revoked", [&] { store_->remove_share(alice_, lasting->id); }, 0},
  };
  for (const auto& step : steps) {
    step.act();
    auto page = store_->changes(alice_, at, 100);
    ASSERT_TRUE(page) << step.what;
    ASSERT_EQ(page->entries.size(), 1u) << step.what;
    ASSERT_TRUE(page->entries[0].item) << step.what;
    EXPECT_EQ(page->entries[0].item->uid, a.uid) << step.what;
    EXPECT_EQ(page->entries[0].item->shares, step.shares) << step.what;
    EXPECT_EQ(page->entries[0].item->version, a.version) << step.what;
    at = page->next;
  }
  // A fold with nothing to retire, and a revoke of a link gone, give nothing again.
  store_->fold_expired_shares(alice_, 1000);
  EXPECT_FALSE(store_->remove_share(alice_, lasting->id));
  EXPECT_TRUE(store_->changes(alice_, at, 100)->entries.empty());
  EXPECT_EQ(store_->item(alice_, b.uid)->shares, 0);
}

TEST_P(ShareRowsTest, RacingFoldsRetireEachExpiredLinkOnce) {
  std::vector<Item> items;
  for (int i = 0; i < 10; ++i) {
    items.push_back(file("f" + std::to_string(i) + ".txt", 1));
    for (int k = 0; k < 5; ++k) add(items.back(), 100 + k);  // all expired by 200
    add(items.back(), 10'000);                               // still live at 200
  }
  // Two stores, as two instances on one database (SQLite: two pools on one file).
  auto other = backend_->open(2);
  std::vector<std::thread> folds;
  for (int t = 0; t < 8; ++t)
    folds.emplace_back([&, t] { (t % 2 ? *other : *store_).fold_expired_shares(alice_, 200); });
  for (auto& f : folds) f.join();
  for (const auto& it : items) EXPECT_EQ(count(it), 1) << it.name;
}

TEST_P(ShareRowsTest, ALinkIsFoundByItsDigestAndEndsWithItsItem) {
  auto box = folder("box");
  auto inner = file("inner.txt", 1, &box);
  const auto row = add(inner, 500);
  const auto digest = digests_.back();
  auto opened = store_->open_share(digest);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->owner, alice_);
  EXPECT_EQ(opened->item.uid, inner.uid);
  EXPECT_EQ(opened->share.id, row.id);
  EXPECT_EQ(opened->share.item_uid, inner.uid);
  EXPECT_EQ(opened->share.expires_ms, 500);
  EXPECT_FALSE(store_->open_share("digest-of-nothing"));
  EXPECT_TRUE(store_->lies_within(inner.id, box.id));
  EXPECT_FALSE(store_->lies_within(box.id, inner.id));
  // A folder's link does not count the folder's children: the lookup costs the same however many.
  add(box, std::nullopt);
  ASSERT_TRUE(store_->open_share(digests_.back()));
  EXPECT_EQ(store_->open_share(digests_.back())->item.children, 0);
  EXPECT_EQ(store_->item(alice_, box.uid)->children, 1);

  // A uid's place, the owner's only: its id, kind and trash state.
  struct Place {
    const char* what;
    std::int64_t owner;
    std::string uid;
    std::int64_t id;  // 0: none
    bool is_folder;
  };
  for (const auto& c :
       {Place{"a file", alice_, inner.uid, inner.id, false}, Place{"a folder", alice_, box.uid, box.id, true},
        Place{"another's", bob_, inner.uid, 0, false}, Place{"unknown", alice_, "nope", 0, false}}) {
    const auto place = store_->item_place(c.owner, c.uid);
    EXPECT_EQ(place ? place->id : 0, c.id) << c.what;
    if (place) {
      EXPECT_EQ(place->is_folder, c.is_folder) << c.what;
      EXPECT_FALSE(place->in_trash) << c.what;
    }
  }

  // In the trash the link is still found, with its item in the trash (the pages refuse it then).
  store_->move_to_trash(alice_, box, 20);
  ASSERT_TRUE(store_->open_share(digest));
  EXPECT_TRUE(store_->open_share(digest)->item.in_trash());
  ASSERT_TRUE(store_->item_place(alice_, inner.uid));
  EXPECT_TRUE(store_->item_place(alice_, inner.uid)->in_trash);
  EXPECT_THROW(add(inner, std::nullopt), ServiceError);
  store_->restore(alice_, *store_->item(alice_, box.uid), 30);
  ASSERT_TRUE(store_->open_share(digest));
  EXPECT_FALSE(store_->open_share(digest)->item.in_trash());

  // Deleted for good with its folder: the row is gone.
  store_->delete_tree(alice_, *store_->item(alice_, box.uid));
  EXPECT_FALSE(store_->open_share(digest));
  EXPECT_THROW(store_->shares_of(alice_, inner.uid), ServiceError);
}

}  // namespace
}  // namespace redar
