// The metadata store on a real SQLite database: trash cascade and restore, permanent delete,
// name collisions, search and quota accounting.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <functional>

#include "errors.hpp"
#include "store/names.hpp"
#include "store/store.hpp"

namespace redar {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    dir_ = fs::temp_directory_path() / ("redar-store-" + random_uid());
    fs::create_directories(dir_);
    store_ = std::make_unique<Store>((dir_ / "redar.db").string(), 2);
    alice_ = store_->create_account("alice@x", "hash", 1000);
    bob_ = store_->create_account("bob@x", "hash", 1000);
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }

  Item folder(const std::string& name, const Item* parent = nullptr, std::int64_t owner = 0) {
    return store_->create_folder(owner ? owner : alice_, parent ? std::optional(parent->uid) : std::nullopt, name, 1);
  }
  Item file(const std::string& name, std::int64_t size, const Item* parent = nullptr) {
    NewFile f{name, "text/plain", size, "blob-" + random_uid()};
    return store_->add_file(alice_, parent ? std::optional(parent->uid) : std::nullopt, f, 1);
  }
  Item reload(const Item& it) { return *store_->item(alice_, it.uid); }
  std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
  }
  using V = std::vector<std::string>;

  fs::path dir_;
  std::unique_ptr<Store> store_;
  std::int64_t alice_ = 0, bob_ = 0;
};

TEST_F(StoreTest, ListsFoldersFirstThenByNameIgnoringCase) {
  file("b.txt", 1);
  folder("zeta");
  file("A.txt", 1);
  folder("Alpha");
  EXPECT_EQ(names(store_->children(alice_, nullptr)), (V{"Alpha", "zeta", "A.txt", "b.txt"}));
  EXPECT_TRUE(store_->children(bob_, nullptr).empty());
}

TEST_F(StoreTest, TakenNamesGetNumbersPerFolderAndKind) {
  auto docs = folder("Docs");
  EXPECT_EQ(folder("Docs").name, "Docs (1)");
  EXPECT_EQ(folder("Docs").name, "Docs (2)");
  EXPECT_EQ(file("a.txt", 1).name, "a.txt");
  EXPECT_EQ(file("a.txt", 1).name, "a (1).txt");
  EXPECT_EQ(file("a.txt", 1, &docs).name, "a.txt");       // another folder: no clash
  EXPECT_EQ(folder("Docs", nullptr, bob_).name, "Docs");  // another user: no clash
  EXPECT_EQ(file("Docs", 1).name, "Docs (3)");            // files and folders share one namespace
}

TEST_F(StoreTest, TrashTakesTheSubtreeAndRestoreBringsBackOnlyWhatWentWithIt) {
  auto top = folder("top");
  auto mid = folder("mid", &top);
  auto a = file("a", 10, &mid);
  auto early = file("early", 10, &mid);
  store_->move_to_trash(alice_, early, 2);  // trashed on its own before the folder
  store_->move_to_trash(alice_, top, 3);

  EXPECT_TRUE(store_->children(alice_, nullptr).empty());
  EXPECT_EQ(names(store_->trash(alice_)), (V{"top", "early"}));  // only what was trashed directly
  EXPECT_TRUE(store_->search(alice_, "a").empty());              // search skips the trash
  EXPECT_TRUE(reload(a).in_trash());
  // A trashed folder still shows what went to the trash with it.
  auto trashed_mid = reload(mid);
  EXPECT_EQ(names(store_->children(alice_, &trashed_mid)), (V{"a"}));
  EXPECT_EQ(trashed_mid.children, 1);

  store_->restore(alice_, top, 4);
  EXPECT_EQ(names(store_->children(alice_, nullptr)), (V{"top"}));
  EXPECT_FALSE(reload(a).in_trash());
  EXPECT_TRUE(reload(early).in_trash());  // still in the trash: it went there on its own
  EXPECT_EQ(names(store_->trash(alice_)), (V{"early"}));
  EXPECT_EQ(reload(top).children, 1);
}

TEST_F(StoreTest, RestoreIntoTheRootWhenTheOldFolderIsTrashedAndRenameOnClash) {
  auto docs = folder("docs");
  auto x = file("x.txt", 1, &docs);
  store_->move_to_trash(alice_, x, 2);
  store_->move_to_trash(alice_, docs, 3);
  store_->restore(alice_, x, 4);
  auto back = reload(x);
  EXPECT_FALSE(back.parent.has_value());  // the old folder is in the trash
  EXPECT_EQ(back.name, "x.txt");

  auto y = file("y.txt", 1);
  store_->move_to_trash(alice_, y, 5);
  file("y.txt", 1);  // the name is taken while the first one is in the trash
  store_->restore(alice_, y, 6);
  EXPECT_EQ(reload(y).name, "y (1).txt");
  EXPECT_EQ(names(store_->search(alice_, names::fold("Y"))), (V{"y (1).txt", "y.txt"}));
}

TEST_F(StoreTest, DeleteTreeRemovesEverythingBelowAndFreesQuota) {
  auto top = folder("top");
  auto sub = folder("sub", &top);
  auto a = file("a", 100, &top);
  auto b = file("b", 200, &sub);
  auto other = file("other", 50);
  EXPECT_EQ(store_->usage(alice_).used, 350);
  store_->move_to_trash(alice_, b, 2);  // trashed separately, still under the tree
  auto blobs = store_->delete_tree(alice_, top);
  std::sort(blobs.begin(), blobs.end());
  V expected{a.blob, b.blob};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(blobs, expected);
  EXPECT_FALSE(store_->item(alice_, sub.uid));
  EXPECT_FALSE(store_->item(alice_, b.uid));
  EXPECT_TRUE(store_->trash(alice_).empty());
  EXPECT_EQ(store_->usage(alice_).used, 50);
  EXPECT_EQ(store_->all_blobs(), (std::unordered_set<std::string>{other.blob}));
}

TEST_F(StoreTest, QuotaCountsTrashAndRefusesWhatDoesNotFit) {
  auto big = file("big", 900);
  store_->move_to_trash(alice_, big, 2);  // the trash still takes space
  EXPECT_EQ(store_->usage(alice_).used, 900);
  EXPECT_EQ(file("fits", 100).size, 100);
  try {
    file("one-byte-too-many", 1);
    FAIL() << "over quota accepted";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::TooLarge);
  }
  EXPECT_EQ(store_->children(alice_, nullptr).size(), 1u);
}

TEST_F(StoreTest, ParentsMustBeLiveFoldersOfTheSameOwner) {
  auto f = file("f", 1);
  auto d = folder("d");
  auto bobs = folder("bobs", nullptr, bob_);
  auto gone = folder("gone");
  store_->move_to_trash(alice_, gone, 2);
  auto kind_of = [&](const std::string& parent_uid) {
    try {
      store_->create_folder(alice_, parent_uid, "x", 1);
    } catch (const ServiceError& e) {
      return e.kind();
    }
    return ErrorKind::Unsupported;  // no error: the test below fails
  };
  EXPECT_EQ(kind_of(f.uid), ErrorKind::BadInput);
  EXPECT_EQ(kind_of(bobs.uid), ErrorKind::NotFound);
  EXPECT_EQ(kind_of("no-such-uid"), ErrorKind::NotFound);
  EXPECT_EQ(kind_of(gone.uid), ErrorKind::Conflict);
  EXPECT_EQ(names(store_->children(alice_, &d)), V{});
  EXPECT_EQ(store_->children(alice_, nullptr).size(), 2u);
}

TEST_F(StoreTest, BreadcrumbRunsFromTheTopToTheFolder) {
  auto a = folder("a");
  auto b = folder("b", &a);
  auto c = folder("c", &b);
  auto crumbs = store_->breadcrumb(alice_, c);
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0].uid, a.uid);
  EXPECT_EQ(crumbs[1].name, "b");
  EXPECT_EQ(crumbs[2].uid, c.uid);
}

TEST_F(StoreTest, ItemsVersionChangesWithEveryChangeOfTheOwnersItemsOnly) {
  auto a = folder("A");
  auto f = file("f.txt", 10, &a);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"create folder", [&] { folder("B", &a); }},
      {"add file", [&] { file("g.txt", 5, &a); }},
      {"favourite", [&] { store_->set_favorite(alice_, f, true, 2); }},
      {"trash", [&] { store_->move_to_trash(alice_, a, 3); }},
      {"restore", [&] { store_->restore(alice_, a, 4); }},
      {"delete", [&] { store_->delete_tree(alice_, reload(f)); }},
  };
  for (const auto& [what, change] : changes) {
    const auto before = store_->items_version(alice_);
    const auto bob_before = store_->items_version(bob_);
    // Reading changes nothing.
    store_->children(alice_, &a);
    store_->breadcrumb(alice_, a);
    store_->usage(alice_);
    store_->search(alice_, "f");
    EXPECT_EQ(store_->items_version(alice_), before) << what;
    change();
    EXPECT_NE(store_->items_version(alice_), before) << what;
    EXPECT_EQ(store_->items_version(bob_), bob_before) << what;
  }
}

TEST_F(StoreTest, TokensExpire) {
  store_->add_token("h1", alice_, 100);
  EXPECT_EQ(store_->token_user("h1", 99), alice_);
  EXPECT_FALSE(store_->token_user("h1", 100));
  EXPECT_FALSE(store_->token_user("h2", 0));
  store_->drop_tokens_of("alice@x");
  EXPECT_FALSE(store_->token_user("h1", 0));
}

}  // namespace
}  // namespace redar
