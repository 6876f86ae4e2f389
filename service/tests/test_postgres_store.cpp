// The PostgreSQL metadata store as several service instances use it: two stores (each its own pool
// of connections, standing in for two instances) on one database, changing the same owner's items
// at the same moment; and the errors of a database that cannot be reached.
#include <gtest/gtest.h>
#include <sodium.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "errors.hpp"
#include "metadata_backends.hpp"
#include "store/metadata/postgres/postgres_store.hpp"
#include "together.hpp"

namespace redar {
namespace {

class TwoInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    std::string why_not;
    backend_ = testing::make_backend("postgres", why_not);
    if (!backend_) GTEST_SKIP() << why_not;
    // Both open a schema nobody has created yet at the same moment: it is created once.
    std::thread other([&] { second_ = backend_->open(3); });
    first_ = backend_->open(3);
    other.join();
    owner_ = first_->create_account("owner@x", "hash", 1'000'000);
  }

  void together(int per_instance, const std::function<void(MetadataStore&, int)>& work) {
    testing::together(per_instance, *first_, *second_, work);
  }

  std::unique_ptr<testing::MetadataBackend> backend_;
  std::unique_ptr<MetadataStore> first_, second_;
  std::int64_t owner_ = 0;
};

TEST_F(TwoInstances, SameNameCreatedAtOnceGetsDistinctNumbers) {
  constexpr int kPerInstance = 3, kRounds = 4;
  std::mutex mutex;
  std::vector<std::string> got;
  together(kPerInstance, [&](MetadataStore& store, int) {
    for (int i = 0; i < kRounds; ++i) {
      auto folder = store.create_folder(owner_, std::nullopt, "Docs", 1);
      NewFile f{"a.txt", "text/plain", 1, "b" + random_uid()};
      auto file = store.add_file(owner_, std::nullopt, f, 1);
      std::lock_guard lock(mutex);
      got.push_back(folder.name);
      got.push_back(file.name);
    }
  });
  // Every name once, and together exactly the first numbers of each name.
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  std::set<std::string> expected{"Docs", "a.txt"};
  for (int n = 1; n < 2 * kPerInstance * kRounds; ++n) {
    expected.insert("Docs (" + std::to_string(n) + ")");
    expected.insert("a (" + std::to_string(n) + ").txt");
  }
  EXPECT_EQ(distinct, expected);
  EXPECT_EQ(second_->children(owner_, nullptr).size(), got.size());
}

TEST_F(TwoInstances, UploadsThroughBothCannotPassTheQuotaTogether) {
  for (int round = 0; round < 5; ++round) {
    const auto email = "quota" + std::to_string(round) + "@x";
    const auto owner = first_->create_account(email, "hash", 1000);
    std::atomic<int> stored{0}, refused{0};
    together(2, [&](MetadataStore& store, int) {
      // Names of their own: the quota alone decides.
      NewFile f{random_uid() + ".bin", "application/octet-stream", 400, "b" + random_uid()};
      try {
        store.add_file(owner, std::nullopt, f, 1);
        ++stored;
      } catch (const ServiceError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Quota);
        ++refused;
      }
    });
    // Four uploads of 400 bytes against 1000: two fit, whichever instance they came through.
    EXPECT_EQ(stored, 2) << "round " << round;
    EXPECT_EQ(refused, 2) << "round " << round;
    EXPECT_EQ(first_->usage(owner).used, 800);
    EXPECT_EQ(backend_->summed_size(owner), 800);
  }
}

TEST_F(TwoInstances, ItemsVersionSeenByOneChangesAfterAChangeThroughTheOther) {
  const auto other = first_->create_account("other@x", "hash", 1000);
  auto folder = first_->create_folder(owner_, std::nullopt, "A", 1);
  NewFile f{"f.txt", "text/plain", 3, "b" + random_uid()};
  auto file = first_->add_file(owner_, folder.uid, f, 1);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"create folder", [&] { second_->create_folder(owner_, folder.uid, "B", 2); }},
      {"favourite", [&] { second_->set_favorite(owner_, file, true, 3); }},
      {"trash", [&] { second_->move_to_trash(owner_, folder, 4); }},
      {"restore", [&] { second_->restore(owner_, folder, 5); }},
      {"delete", [&] { second_->delete_tree(owner_, file); }},
  };
  for (const auto& [what, change] : changes) {
    const auto before = first_->items_version(owner_);
    const auto other_before = first_->items_version(other);
    first_->children(owner_, &folder);
    EXPECT_EQ(first_->items_version(owner_), before) << what;
    change();
    EXPECT_NE(first_->items_version(owner_), before) << what;
    EXPECT_EQ(first_->items_version(other), other_before) << what;
  }
  // A refused upload changes nothing, so the number stays.
  const auto before = first_->items_version(owner_);
  NewFile huge{"huge", "x/y", 10'000'000, "b" + random_uid()};
  EXPECT_THROW(second_->add_file(owner_, std::nullopt, huge, 6), ServiceError);
  EXPECT_EQ(first_->items_version(owner_), before);
}

TEST_F(TwoInstances, StoresGoOnAfterTheServerClosedTheirConnections) {
  auto before = first_->create_folder(owner_, std::nullopt, "before", 1);
  ASSERT_EQ(testing::close_store_connections(*backend_), 6);  // both pools of three
  // Every pooled connection is used again (more uses than connections), for reads and changes.
  for (int i = 0; i < 4; ++i) {
    for (auto* store : {first_.get(), second_.get()}) {
      EXPECT_TRUE(store->item(owner_, before.uid)) << i;
      store->create_folder(owner_, before.uid, "d", 2);
      EXPECT_EQ(store->usage(owner_).limit, 1'000'000) << i;
    }
  }
  EXPECT_EQ(first_->children(owner_, &before).size(), 8u);
}

// The messages of a database that cannot be used name the setting and keep the password out.
TEST(PostgresStoreSetting, WrongOrUnreachableDatabaseGivesOneClearError) {
  std::string why_not;
  const auto url = testing::backends_database_url(why_not);
  if (url.empty()) GTEST_SKIP() << why_not;
  const std::string password = "not-the-password-" + std::to_string(::getpid());
  auto with_password = [&](const std::string& u) {
    // postgresql://user:secret@host:port/db with the secret replaced.
    const auto at = u.find('@');
    const auto colon = u.rfind(':', at);
    return u.substr(0, colon + 1) + password + u.substr(at);
  };
  const struct {
    const char* what;
    std::string url;
  } cases[] = {
      {"wrong password", with_password(url)},
      {"nothing listens", "postgresql://redar:" + password + "@127.0.0.1:1/redar"},
      {"no such database", with_password(url.substr(0, url.rfind('/')) + "/no_such_db")},
      {"not a URL", "postgresql://redar:" + password + "@127.0.0.1:notaport/redar?nonsense=1"},
  };
  for (const auto& c : cases) {
    try {
      PostgresMetadataStore store(c.url, 1, "REDAR_DATABASE_URL");
      ADD_FAILURE() << c.what << ": opened";
    } catch (const db::Error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("REDAR_DATABASE_URL"), std::string::npos) << c.what << ": " << message;
      EXPECT_EQ(message.find(password), std::string::npos) << c.what << ": " << message;
    }
  }
}

}  // namespace
}  // namespace redar
