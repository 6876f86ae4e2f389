// The metadata stores on real databases (SQLite in a file, PostgreSQL 15 started by the backends
// fixture), the same cases for each: trash cascade and restore, permanent delete, name collisions,
// search and quota accounting.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "errors.hpp"
#include "metadata_backends.hpp"
#include "store/metadata/sqlite/sqlite_store.hpp"
#include "store/names.hpp"
#include "store_case.hpp"

namespace redar {
namespace {

namespace fs = std::filesystem;

class StoreTest : public testing::StoreCase {
 protected:
  StoreTest() : StoreCase(1000) {}
  Item reload(const Item& it) { return *store_->item(alice_, it.uid); }
  std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
  }
  using V = std::vector<std::string>;

  // What a full scan of the database gives, read apart from the store.
  std::int64_t summed_size(std::int64_t owner) { return backend_->summed_size(owner); }
  // The names that a search scanning every live item of the owner finds, in listing order.
  V scanned_search(std::int64_t owner, const std::string& folded) { return backend_->scanned_search(owner, folded); }
};

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(StoreTest, ListsFoldersFirstThenByNameIgnoringCase) {
  file("b.txt", 1);
  folder("zeta");
  file("A.txt", 1);
  folder("Alpha");
  EXPECT_EQ(names(store_->children(alice_, nullptr)), (V{"Alpha", "zeta", "A.txt", "b.txt"}));
  EXPECT_TRUE(store_->children(bob_, nullptr).empty());
}

TEST_P(StoreTest, RowsReadForAListingMatchTheItems) {
  auto top = folder("top");
  auto sub = folder("Sub", &top);
  folder("inner", &sub);
  auto fav = file("b.pdf", 123, &top);
  store_->set_favorite(alice_, fav, true, 7);
  file("A.txt", 5, &top);
  auto gone = folder("gone", &top);
  file("in gone", 9, &gone);
  store_->move_to_trash(alice_, gone, 8);
  auto trashed_gone = reload(gone);
  for (const Item* f : std::vector<const Item*>{nullptr, &top, &sub, &trashed_gone}) {
    const auto items = store_->children(alice_, f);
    std::size_t i = 0;
    store_->each_child(alice_, f, [&](const ItemView& v) {
      ASSERT_LT(i, items.size());
      const auto expected = view_of(items[i++]);
      EXPECT_EQ(v.uid, expected.uid);
      EXPECT_EQ(v.name, expected.name);
      EXPECT_EQ(v.is_folder, expected.is_folder);
      EXPECT_EQ(v.mime_type, expected.mime_type);
      EXPECT_EQ(v.size, expected.size);
      EXPECT_EQ(v.favorite, expected.favorite);
      EXPECT_EQ(v.in_trash, expected.in_trash);
      EXPECT_EQ(v.updated_ms, expected.updated_ms);
      EXPECT_EQ(v.children, expected.children);
    });
    EXPECT_EQ(i, items.size());
  }
  EXPECT_EQ(names(store_->children(alice_, &top)), (V{"Sub", "A.txt", "b.pdf"}));
  EXPECT_TRUE(store_->children(alice_, &trashed_gone).at(0).in_trash());
}

TEST_P(StoreTest, TakenNamesGetNumbersPerFolderAndKind) {
  auto docs = folder("Docs");
  EXPECT_EQ(folder("Docs").name, "Docs (1)");
  EXPECT_EQ(folder("Docs").name, "Docs (2)");
  EXPECT_EQ(file("a.txt", 1).name, "a.txt");
  EXPECT_EQ(file("a.txt", 1).name, "a (1).txt");
  EXPECT_EQ(file("a.txt", 1, &docs).name, "a.txt");       // another folder: no clash
  EXPECT_EQ(folder("Docs", nullptr, bob_).name, "Docs");  // another user: no clash
  EXPECT_EQ(file("Docs", 1).name, "Docs (3)");            // files and folders share one namespace
}

TEST_P(StoreTest, NumberingFindsTheFirstFreeNumberAmongManyTakenNames) {
  // The rule: the name itself when free, else the first n for which numbered(name, n) is free.
  std::set<std::string> taken;
  auto expect_next = [&](const std::string& name, bool is_file, const Item* parent = nullptr) {
    std::string expected = name;
    for (int n = 1; taken.count(expected); ++n) expected = names::numbered(name, is_file, n);
    auto got = is_file ? file(name, 0, parent).name : folder(name, parent).name;
    EXPECT_EQ(got, expected) << name;
    taken.insert(got);
    return got;
  };
  for (int i = 0; i < 400; ++i) expect_next("photo.jpg", true);
  EXPECT_TRUE(taken.count("photo (399).jpg"));
  // Names that look numbered but are not this name's numbers, and numbered names of their own.
  for (const char* look_alike : {"a (01).txt", "a (-1).txt", "a ( 2).txt", "a (3)x.txt", "a (4).TXT", "a (5).txt.bak",
                                 "a (6)", "a (1) (1).txt", "a (7.txt", "a ().txt", "a (99999999999).txt", "A (8).txt"})
    taken.insert(file(look_alike, 0).name);
  for (int i = 0; i < 5; ++i) expect_next("a.txt", true);
  for (int i = 0; i < 3; ++i) expect_next("a (1).txt", true);  // numbered again: "a (1) (2).txt"...
  for (int i = 0; i < 3; ++i) expect_next(".bashrc", true);
  for (int i = 0; i < 3; ++i) expect_next("archive.tar.gz", true);
  for (int i = 0; i < 3; ++i) expect_next("v1.2", false);  // a folder's dot is no extension
  for (int i = 0; i < 3; ++i) expect_next("a (6)", false);

  // Gaps: trashed and deleted names are free again, the first gap is taken first.
  auto by_name = [&](const std::string& name) {
    for (const auto& it : store_->children(alice_, nullptr))
      if (it.name == name) return it;
    ADD_FAILURE() << "no item " << name;
    return Item{};
  };
  store_->move_to_trash(alice_, by_name("photo (250).jpg"), 2);
  store_->delete_tree(alice_, by_name("photo (17).jpg"));
  taken.erase("photo (250).jpg");
  taken.erase("photo (17).jpg");
  EXPECT_EQ(expect_next("photo.jpg", true), "photo (17).jpg");
  EXPECT_EQ(expect_next("photo.jpg", true), "photo (250).jpg");
  EXPECT_EQ(expect_next("photo.jpg", true), "photo (400).jpg");
  // Another folder has its own numbers.
  auto other = folder("other");
  EXPECT_EQ(file("photo.jpg", 0, &other).name, "photo.jpg");
  EXPECT_EQ(file("photo.jpg", 0, &other).name, "photo (1).jpg");
}

TEST_P(StoreTest, SearchFindsExactlyWhatTheScanFinds) {
  folder("Caffè Folder");
  for (const char* name :
       {"Caffè Latte.txt", "CAFFE.md", "caffe-bar", "100% vero.pdf", "100 percento.pdf", "file_1.txt", "file-1.txt",
        "fileX1.txt", "Ελληνικά.doc", "ПРИВЕТ.txt", "ÀÉÎ.txt", "say \"hi\".txt", "back\\slash.txt", "ab",
        "日本語のファイル", "abcd bcde", "a very long name with many more than thirty-two trigrams in it.txt"})
    file(name, 1);
  store_->move_to_trash(alice_, file("caffè cestino.txt", 1), 2);
  store_->create_folder(bob_, std::nullopt, "caffè di bob", 1);
  struct Case {
    std::string typed;
    std::optional<V> found;  // nullopt: only the same as the scan
  };
  const Case cases[] = {
      {"caffè", V{"Caffè Folder", "Caffè Latte.txt"}},  // folders first; never the trash or another owner
      {"CAFFÈ", V{"Caffè Folder", "Caffè Latte.txt"}},  // case folded, accents kept
      {"caffe", V{"caffe-bar", "CAFFE.md"}},            // an accent is a different letter
      {"%", V{"100% vero.pdf"}},                        // % and _ are plain characters
      {"0% v", V{"100% vero.pdf"}},
      {"_", V{"file_1.txt"}},
      {"file_1", V{"file_1.txt"}},
      {"ελλην", V{"Ελληνικά.doc"}},
      {"ПРИВ", V{"ПРИВЕТ.txt"}},
      {"àéî", V{"ÀÉÎ.txt"}},
      {"\"hi\"", V{"say \"hi\".txt"}},
      {"\\", V{"back\\slash.txt"}},  // the escape character of LIKE is a plain character too
      {"k\\s", V{"back\\slash.txt"}},
      {"k\\%", V{}},
      {"本語の", V{"日本語のファイル"}},
      {"ab", V{"ab", "abcd bcde"}},
      {"x", std::nullopt},
      {"a very long name with many more than thirty-two trigrams in it.txt",
       V{"a very long name with many more than thirty-two trigrams in it.txt"}},
      {"a very long name with many more than thirty-two trigrams in it.txt!", V{}},  // a long text differing at its end
      {"abcde", V{}},  // every trigram of it is in "abcd bcde", but not the text
      {"cestino", V{}},
      {"nothing like it", V{}},
      {"\xC3", std::nullopt},  // not valid UTF-8: compared byte for byte, as the scan does
      {"\xA8", V{}},           // the second byte of è: a match begins where a character begins
      {"\xA8 latte", V{}},
      {std::string("a\0b", 3), V{}},
      {"", std::nullopt},  // every live item
  };
  for (const auto& c : cases) {
    const auto folded = names::fold(c.typed);
    const auto found = names(store_->search(alice_, folded));
    EXPECT_EQ(found, scanned_search(alice_, folded)) << c.typed;
    if (c.found) {
      EXPECT_EQ(found, *c.found) << c.typed;
    }
  }
  EXPECT_EQ(names(store_->search(alice_, "")).size(), 18u);
  EXPECT_FALSE(store_->search(alice_, "\xC3").empty());  // the lead byte of è, À...
}

TEST_P(StoreTest, UsedSpaceStaysTheFullSumThroughRandomChanges) {
  std::mt19937 rng(20240611);
  std::vector<std::string> uids;  // alice's items, some long gone
  auto pick = [&]() -> std::optional<Item> {
    if (uids.empty()) return std::nullopt;
    return store_->item(alice_, uids[rng() % uids.size()]);
  };
  store_->set_quota("alice@x", 1'000'000);
  for (int step = 0; step < 600; ++step) {
    const auto op = rng() % 7;
    auto target = pick();
    std::optional<std::string> parent;
    if (target && target->is_folder && !target->in_trash()) parent = target->uid;
    try {
      if (op == 0) {
        uids.push_back(store_->create_folder(alice_, parent, "d", step).uid);
      } else if (op <= 2) {
        NewFile f{"f.bin", "application/octet-stream", static_cast<std::int64_t>(rng() % 5000), "b" + random_uid()};
        uids.push_back(store_->add_file(alice_, parent, f, step).uid);
      } else if (op == 3 && target) {
        store_->move_to_trash(alice_, *target, step);
      } else if (op == 4 && target) {
        store_->restore(alice_, *target, step);
      } else if (op == 5 && target && rng() % 3 == 0) {
        store_->delete_tree(alice_, *target);
      } else if (op == 6 && target) {
        store_->set_favorite(alice_, *target, true, step);
      }
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Quota) << "step " << step;  // over the quota: nothing changed
    }
    if (step % 20 == 0) {
      NewFile f{"bob.bin", "x/y", 7, "b" + random_uid()};
      store_->add_file(bob_, std::nullopt, f, step);
    }
    ASSERT_EQ(store_->usage(alice_).used, summed_size(alice_)) << "step " << step;
  }
  EXPECT_GT(summed_size(alice_), 0);
  EXPECT_EQ(store_->usage(bob_).used, summed_size(bob_));
  // Emptying the trash item by item frees what the trash held.
  for (const auto& it : store_->trash(alice_)) store_->delete_tree(alice_, it);
  EXPECT_EQ(store_->usage(alice_).used, summed_size(alice_));
  // A new store on the same database reads the same figure.
  store_.reset();
  store_ = backend_->open(1);
  EXPECT_EQ(store_->usage(alice_).used, summed_size(alice_));
}

TEST_P(StoreTest, TrashTakesTheSubtreeAndRestoreBringsBackOnlyWhatWentWithIt) {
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

TEST_P(StoreTest, RestoreIntoTheRootWhenTheOldFolderIsTrashedAndRenameOnClash) {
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

TEST_P(StoreTest, DeleteTreeRemovesEverythingBelowAndFreesQuota) {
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

TEST_P(StoreTest, QuotaCountsTrashAndRefusesWhatDoesNotFit) {
  auto big = file("big", 900);
  store_->move_to_trash(alice_, big, 2);  // the trash still takes space
  EXPECT_EQ(store_->usage(alice_).used, 900);
  EXPECT_EQ(file("fits", 100).size, 100);
  try {
    file("one-byte-too-many", 1);
    FAIL() << "over quota accepted";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Quota);
  }
  EXPECT_EQ(store_->children(alice_, nullptr).size(), 1u);
}

TEST_P(StoreTest, ParentsMustBeLiveFoldersOfTheSameOwner) {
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
  EXPECT_EQ(kind_of(f.uid), ErrorKind::NotAFolder);
  EXPECT_EQ(kind_of(bobs.uid), ErrorKind::NotFound);
  EXPECT_EQ(kind_of("no-such-uid"), ErrorKind::NotFound);
  EXPECT_EQ(kind_of(gone.uid), ErrorKind::InTrash);
  EXPECT_EQ(names(store_->children(alice_, &d)), V{});
  EXPECT_EQ(store_->children(alice_, nullptr).size(), 2u);
}

// Text from outside that is not valid UTF-8, or holds a NUL byte, equals nothing stored.
TEST_P(StoreTest, LookupsOfTextThatIsNotUtf8FindNothing) {
  auto d = folder("d");
  store_->remember_address(alice_, "203.0.113.7", 1);
  const std::string bad[] = {"\xff",         std::string("d\0", 2),
                             "alice@x\xc3",  std::string("alice@x\0", 8),
                             d.uid + "\xc3", std::string("203.0.113.7\0", 12)};
  for (const auto& text : bad) {
    EXPECT_FALSE(store_->item(alice_, text));
    EXPECT_FALSE(store_->item_by_uid(text));
    EXPECT_FALSE(store_->credentials(text));
    EXPECT_FALSE(store_->set_quota(text, 5));
    EXPECT_FALSE(store_->set_password(text, "h"));
    EXPECT_FALSE(store_->familiar_address(alice_, text));
    store_->drop_tokens_of(text);
    try {
      store_->create_folder(alice_, text, "x", 1);
      ADD_FAILURE() << "created under a parent that is not there";
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    }
  }
  EXPECT_EQ(store_->quota(alice_), 1000);
  EXPECT_EQ(store_->credentials("alice@x")->password_hash, "hash");
  EXPECT_TRUE(store_->familiar_address(alice_, "203.0.113.7"));
  EXPECT_EQ(names(store_->children(alice_, &d)), V{});
}

TEST_P(StoreTest, BreadcrumbRunsFromTheTopToTheFolder) {
  auto a = folder("a");
  auto b = folder("b", &a);
  auto c = folder("c", &b);
  auto crumbs = store_->breadcrumb(alice_, c);
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0].uid, a.uid);
  EXPECT_EQ(crumbs[1].name, "b");
  EXPECT_EQ(crumbs[2].uid, c.uid);
}

TEST_P(StoreTest, ItemsVersionChangesWithEveryChangeOfTheOwnersItemsOnly) {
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

// A database written before the used-space counter and the search index: both are built from the
// rows already there when the store opens it.
TEST(StoreMigration, AnOlderDatabaseGetsItsCounterAndSearchIndex) {
  ASSERT_GE(sodium_init(), 0);
  const auto dir = fs::temp_directory_path() / ("redar-migrate-" + random_uid());
  fs::create_directories(dir);
  const auto path = (dir / "redar.db").string();
  {
    db::Connection old(path);
    old.exec(R"sql(
      CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
        quota INTEGER NOT NULL CHECK (quota >= 0));
      CREATE TABLE items (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE,
        owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, parent_id INTEGER, name TEXT NOT NULL,
        name_folded TEXT NOT NULL, is_folder INTEGER NOT NULL, mime_type TEXT, size INTEGER NOT NULL DEFAULT 0,
        blob_id TEXT UNIQUE, is_favorite INTEGER NOT NULL DEFAULT 0, trash_root INTEGER, deleted_at INTEGER,
        updated_at INTEGER NOT NULL);
      INSERT INTO users VALUES (1, 'a@x', 'h', 1000), (2, 'b@x', 'h', 1000);
      INSERT INTO items(id, uid, owner_id, parent_id, name, name_folded, is_folder, size, updated_at) VALUES
        (1, 'u1', 1, NULL, 'Docs', 'docs', 1, 0, 1),
        (2, 'u2', 1, 1, 'Report.pdf', 'report.pdf', 0, 300, 1),
        (3, 'u3', 1, NULL, 'old report.txt', 'old report.txt', 0, 20, 1),
        (4, 'u4', 2, NULL, 'report of b', 'report of b', 0, 5, 1);
      UPDATE items SET trash_root = 3 WHERE id = 3;
    )sql");
  }
  for (int open = 0; open < 2; ++open) {  // the second opening changes nothing
    SqliteMetadataStore store(path, 1);
    EXPECT_EQ(store.usage(1).used, 320 + 10 * open);
    EXPECT_EQ(store.usage(2).used, 5);
    std::vector<std::string> found;
    for (const auto& it : store.search(1, "report")) found.push_back(it.name);
    // The trashed one and another owner's are not found; the one added at the first opening is.
    const std::vector<std::string> expected =
        open == 0 ? std::vector<std::string>{"Report.pdf"} : std::vector<std::string>{"report (new).txt", "Report.pdf"};
    EXPECT_EQ(found, expected);
    NewFile f{"report (new).txt", "text/plain", 10, "b" + random_uid() + std::to_string(open)};
    store.add_file(1, std::nullopt, f, 2);
    EXPECT_EQ(store.usage(1).used, 330 + 10 * open);
    EXPECT_EQ(store.search(1, "report (new").size(), static_cast<std::size_t>(open + 1));
  }
  fs::remove_all(dir);
}

TEST_P(StoreTest, TokensExpire) {
  store_->add_token("h1", alice_, 100);
  EXPECT_EQ(store_->token_user("h1", 99), alice_);
  EXPECT_FALSE(store_->token_user("h1", 100));
  EXPECT_FALSE(store_->token_user("h2", 0));
  store_->drop_tokens_of("alice@x");
  EXPECT_FALSE(store_->token_user("h1", 0));
}

}  // namespace
}  // namespace redar
