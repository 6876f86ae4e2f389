// The change feed of the metadata stores, on SQLite and PostgreSQL: every item from the start, a
// page boundary inside one change, folders given before what they hold, removals, the change number
// across a reopening, and the retention floor.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "metadata_backends.hpp"
#include "schema_downgrade.hpp"
#include "store/metadata/postgres/connection.hpp"
#include "store/metadata/sqlite/connection.hpp"
#include "store/metadata/sqlite/sqlite_store.hpp"
#include "store_case.hpp"

namespace redar {
namespace {

namespace fs = std::filesystem;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every page of a feed read from `from` to its end.
struct Reading {
  std::vector<FeedEntry> entries;
  std::vector<std::size_t> page_sizes;
  ChangePoint end;
};

Reading read_feed(MetadataStore& store, std::int64_t owner, std::optional<ChangePoint> from, std::size_t limit) {
  Reading out;
  for (int pages = 0; pages < 10000; ++pages) {
    auto page = store.changes(owner, from, limit);
    if (!page) {
      ADD_FAILURE() << "the feed refused a place it gave";
      return out;
    }
    out.page_sizes.push_back(page->entries.size());
    for (auto& e : page->entries) out.entries.push_back(std::move(e));
    from = out.end = page->next;
    if (!page->more) return out;
  }
  ADD_FAILURE() << "the feed never ended";
  return out;
}

// The items a client has after applying `entries` to `known`, by uid. Fails the test when an item
// is placed in a folder that neither `known` nor an earlier entry gave.
std::map<std::string, Item> apply(std::map<std::string, Item> known, const std::vector<FeedEntry>& entries) {
  for (const auto& e : entries) {
    if (!e.item) {
      known.erase(e.removed);
      continue;
    }
    if (e.item->parent_uid && !known.contains(*e.item->parent_uid))
      ADD_FAILURE() << e.item->name << " comes before its folder";
    known[e.item->uid] = *e.item;
  }
  return known;
}

class FeedStoreTest : public testing::StoreCase {
 protected:
  FeedStoreTest() : StoreCase(1000000) {}
  Item move(const Item& item, const std::optional<Item>& into) {
    ItemChange change;
    change.move = true;
    if (into) change.parent_uid = into->uid;
    return store_->change_item(alice_, item.uid, change, 2);
  }
  Item rename(const Item& item, const std::string& name) {
    ItemChange change;
    change.name = name;
    return store_->change_item(alice_, item.uid, change, 2);
  }
  // What the store holds for alice, by uid: the live tree and every trashed subtree, walked through
  // the listings.
  std::map<std::string, Item> holdings() {
    std::map<std::string, Item> out;
    std::function<void(const Item*)> walk = [&](const Item* at) {
      for (auto& child : store_->children(alice_, at)) {
        out[child.uid] = child;
        if (child.is_folder) walk(&child);
      }
    };
    walk(nullptr);
    for (auto& top : store_->trash(alice_)) {
      out[top.uid] = top;
      if (top.is_folder) walk(&top);
    }
    return out;
  }
  static std::set<std::string> uids(const std::map<std::string, Item>& items) {
    std::set<std::string> out;
    for (const auto& [uid, item] : items) out.insert(uid + "@" + std::to_string(item.version));
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Databases, FeedStoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(FeedStoreTest, FromTheStartEveryItemOfTheOwnerTrashIncludedAtItsCurrentVersion) {
  auto a = folder("A");
  auto b = folder("B", &a);
  file("x", 1, &b);
  auto y = file("y", 1, &a);
  store_->set_favorite(alice_, y, true, 3);
  auto t = folder("T");
  file("z", 1, &t);
  store_->move_to_trash(alice_, t, 4);
  store_->create_folder(bob_, std::nullopt, "Bob's", 1);
  const auto held = holdings();
  ASSERT_EQ(held.size(), 6u);
  for (std::size_t limit : {1u, 2u, 5u, 500u}) {
    const auto read = read_feed(*store_, alice_, std::nullopt, limit);
    EXPECT_EQ(uids(apply({}, read.entries)), uids(held)) << limit;
    for (auto size : read.page_sizes) EXPECT_LE(size, limit);
    // The end is past the latest change: nothing after it until the next change.
    EXPECT_EQ(read.end.stamp, store_->latest_change(alice_));
    EXPECT_FALSE(store_->changed_after(alice_, read.end));
  }
}

TEST_P(FeedStoreTest, EveryChangeRaisesTheOwnersNumberAndGivesEntriesAfterTheEarlierEnd) {
  auto a = folder("A");
  auto f = file("f", 1, &a);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"create", [&] { folder("B", &a); }},
      {"upload", [&] { file("g", 1, &a); }},
      {"favourite", [&] { store_->set_favorite(alice_, f, true, 2); }},
      {"rename", [&] { rename(f, "f2"); }},
      {"move", [&] { move(f, std::nullopt); }},
      {"content",
       [&] {
         store_->replace_content(alice_, f.uid, {"", "", 7, "blob-" + random_uid(), ""}, {}, 3);
       }},
      {"trash", [&] { store_->move_to_trash(alice_, a, 3); }},
      {"restore", [&] { store_->restore(alice_, a, 4); }},
      {"copy",
       [&] {
         store_->add_copy(alice_, store_->live_subtree(alice_, a.uid), {"", "b1", "b2"}, {}, {}, {}, 5);
       }},
      {"delete", [&] { store_->delete_tree(alice_, *store_->item(alice_, f.uid)); }},
  };
  auto known = apply({}, read_feed(*store_, alice_, std::nullopt, 100).entries);
  for (const auto& [what, change] : changes) {
    const auto before = store_->latest_change(alice_);
    const auto bobs = store_->latest_change(bob_);
    const auto end = read_feed(*store_, alice_, std::nullopt, 100).end;
    change();
    EXPECT_GT(store_->latest_change(alice_), before) << what;
    EXPECT_EQ(store_->latest_change(bob_), bobs) << what;
    EXPECT_TRUE(store_->changed_after(alice_, end)) << what;
    const auto read = read_feed(*store_, alice_, end, 100);
    EXPECT_FALSE(read.entries.empty()) << what;
    known = apply(std::move(known), read.entries);
    EXPECT_EQ(uids(known), uids(holdings())) << what;
  }
}

TEST_P(FeedStoreTest, APageBoundaryInsideOneChangeLosesAndRepeatsNothing) {
  auto big = folder("Big");
  for (int i = 0; i < 25; ++i) file("f" + std::to_string(i), 1, &big);
  auto known = apply({}, read_feed(*store_, alice_, std::nullopt, 1000).entries);
  const auto before = read_feed(*store_, alice_, std::nullopt, 1000).end;
  store_->move_to_trash(alice_, big, 5);  // one change of 26 items
  const auto read = read_feed(*store_, alice_, before, 10);
  EXPECT_EQ(read.page_sizes, (std::vector<std::size_t>{10, 10, 6}));
  std::set<std::string> seen;
  for (const auto& e : read.entries) {
    ASSERT_TRUE(e.item);
    EXPECT_TRUE(e.item->in_trash()) << e.item->name;
    EXPECT_TRUE(seen.insert(e.item->uid).second) << e.item->name << " twice";
  }
  EXPECT_EQ(uids(apply(known, read.entries)), uids(holdings()));
  // The same through removal: 26 removals, one change.
  const auto trashed = read.end;
  store_->delete_tree(alice_, *store_->item(alice_, big.uid));
  const auto gone = read_feed(*store_, alice_, trashed, 10);
  EXPECT_EQ(gone.page_sizes, (std::vector<std::size_t>{10, 10, 6}));
  for (const auto& e : gone.entries) EXPECT_FALSE(e.item);
  EXPECT_TRUE(apply(apply(known, read.entries), gone.entries).empty());
}

// Folders that changed after what they hold come later in the feed: they are given first, from
// the top down, at any page size.
TEST_P(FeedStoreTest, AFolderComesBeforeAnythingPlacedInItWhateverChangedLater) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"folder renamed after its file",
       [&] {
         auto f = folder("F");
         file("x", 1, &f);
         rename(f, "F2");
       }},
      {"folder moved into a newer folder",
       [&] {
         auto f = folder("F");
         file("x", 1, &f);
         auto n = folder("N");
         move(f, n);
       }},
      {"a chain moved under a newer one",
       [&] {
         auto a = folder("A");
         auto b = folder("B", &a);
         auto c = folder("C", &b);
         file("x", 1, &c);
         auto z = folder("Z");
         move(a, z);
         rename(b, "B2");
       }},
      {"a trashed folder restored after its file was trashed alone",
       [&] {
         auto f = folder("F");
         auto x = file("x", 1, &f);
         store_->move_to_trash(alice_, x, 2);
         store_->move_to_trash(alice_, f, 3);
         store_->restore(alice_, *store_->item(alice_, f.uid), 4);
       }},
  };
  for (const auto& c : cases) {
    for (const auto& top : store_->children(alice_, nullptr)) store_->delete_tree(alice_, top);
    for (const auto& top : store_->trash(alice_)) store_->delete_tree(alice_, top);
    const auto before = read_feed(*store_, alice_, std::nullopt, 1000).end;
    c.make();
    for (std::size_t limit : {1u, 2u, 3u, 100u}) {
      SCOPED_TRACE(std::string(c.what) + ", limit " + std::to_string(limit));
      // From the start and from before the case: apply() fails on a file before its folder.
      EXPECT_EQ(uids(apply({}, read_feed(*store_, alice_, std::nullopt, limit).entries)), uids(holdings()));
      EXPECT_EQ(uids(apply({}, read_feed(*store_, alice_, before, limit).entries)), uids(holdings()));
    }
  }
}

TEST_P(FeedStoreTest, TheChangeNumberAndPlacesSurviveReopening) {
  auto a = folder("A");
  file("x", 1, &a);
  const auto end = read_feed(*store_, alice_, std::nullopt, 100).end;
  const auto latest = store_->latest_change(alice_);
  const auto id = store_->database_id();
  store_.reset();
  store_ = backend_->open(1);
  EXPECT_EQ(store_->latest_change(alice_), latest);
  EXPECT_EQ(store_->database_id(), id);
  EXPECT_FALSE(store_->changed_after(alice_, end));
  folder("B");
  const auto read = read_feed(*store_, alice_, end, 100);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].item->name, "B");
}

TEST_P(FeedStoreTest, PruningDropsOnlyOldRemovalsAndRefusesPlacesBeforeThem) {
  const auto start = read_feed(*store_, alice_, std::nullopt, 100).end;
  auto gone = folder("gone");
  file("inside", 1, &gone);
  auto kept = file("kept", 1);
  const auto before_delete = read_feed(*store_, alice_, std::nullopt, 100).end;
  store_->delete_tree(alice_, gone);
  const auto after_delete = read_feed(*store_, alice_, std::nullopt, 100).end;
  store_->create_folder(bob_, std::nullopt, "b", 1);
  store_->delete_tree(bob_, store_->children(bob_, nullptr).front());

  // Within either bound nothing goes: removals newer than the time kept, or among the changes kept.
  EXPECT_EQ(store_->prune_changes(now_ms(), 3600 * 1000, 0), 0);
  EXPECT_EQ(store_->prune_changes(now_ms() + 1000, 0, 1000), 0);
  EXPECT_TRUE(store_->changes(alice_, start, 10));

  // Past both: alice's two removals and bob's one.
  EXPECT_EQ(store_->prune_changes(now_ms() + 1000, 0, 0), 3);
  EXPECT_FALSE(store_->changes(alice_, start, 10));
  EXPECT_FALSE(store_->changes(alice_, before_delete, 10));
  // From after the removal and from the start, the feed still answers, without the pruned items.
  EXPECT_TRUE(store_->changes(alice_, after_delete, 10));
  const auto all = apply({}, read_feed(*store_, alice_, std::nullopt, 10).entries);
  EXPECT_EQ(all.size(), 1u);
  EXPECT_TRUE(all.contains(kept.uid));
  EXPECT_EQ(store_->prune_changes(now_ms() + 1000, 0, 0), 0);
}

TEST_P(FeedStoreTest, APlacePastTheLatestChangeIsRefused) {
  folder("A");
  const auto end = read_feed(*store_, alice_, std::nullopt, 100).end;
  EXPECT_TRUE(store_->changes(alice_, ChangePoint{end.stamp, 0}, 10));
  EXPECT_FALSE(store_->changes(alice_, ChangePoint{end.stamp + 1, 0}, 10));
  // Another owner's numbers are its own.
  EXPECT_FALSE(store_->changes(bob_, ChangePoint{end.stamp, 0}, 10));
}

// A database of schema version 2 (from before the feed): its rows are in the feed from the start,
// and the number goes on from there.
void expect_migrated_feed(MetadataStore& store, std::int64_t owner, const std::set<std::string>& made) {
  const auto read = read_feed(store, owner, std::nullopt, 1);
  std::set<std::string> found;
  for (const auto& [uid, item] : apply({}, read.entries)) found.insert(uid);
  EXPECT_EQ(found, made);
  store.create_folder(owner, std::nullopt, "B", 2);
  const auto next = read_feed(store, owner, read.end, 10);
  ASSERT_EQ(next.entries.size(), 1u);
  EXPECT_EQ(next.entries[0].item->name, "B");
}

TEST_P(FeedStoreTest, RowsOfAPostgresDatabaseFromBeforeTheFeedAreInIt) {
  const auto url = testing::database_url_of(*backend_);
  if (url.empty()) GTEST_SKIP() << "SQLite's is FeedMigration's";
  auto a = folder("A");
  auto x = file("x", 1, &a);
  store_.reset();
  {
    pg::Connection old(url, "the test's database");
    old.exec(testing::kPostgresBeforeFeed);
  }
  store_ = backend_->open(1);
  expect_migrated_feed(*store_, alice_, {a.uid, x.uid});
}

TEST(FeedMigration, RowsOfAnOlderDatabaseAreInTheFeed) {
  ASSERT_GE(sodium_init(), 0);
  const auto dir = fs::temp_directory_path() / ("redar-feed-migrate-" + random_uid());
  fs::create_directories(dir);
  const auto path = (dir / "redar.db").string();
  std::string a_uid, x_uid;
  {
    SqliteMetadataStore store(path, 1);
    const auto owner = store.create_account("a@x", "h", 1000);
    a_uid = store.create_folder(owner, std::nullopt, "A", 1).uid;
    x_uid = store.add_file(owner, a_uid, NewFile{"x", "text/plain", 1, "b1"}, 1).uid;
  }
  {
    // Back to version 2, as the database was before the feed.
    db::Connection old(path);
    old.exec(testing::kSqliteBeforeFeed);
  }
  SqliteMetadataStore store(path, 1);
  expect_migrated_feed(store, 1, {a_uid, x_uid});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace redar
