// Resumable uploads' rows on real databases (SQLite in a file, PostgreSQL 15 of the backends
// fixture), the same cases for each: the quota with the holds of open uploads, the lease, and the
// finish recorded once however many finish at once, through one store or two.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>

#include "errors.hpp"
#include "metadata_backends.hpp"
#include "store/content/store.hpp"

namespace redar {
namespace {

constexpr std::int64_t kLater = 1'000'000;  // past every expiry these tests set

class UploadRows : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    std::string why_not;
    backend_ = testing::make_backend(GetParam(), why_not);
    if (!backend_) GTEST_SKIP() << why_not;
    store_ = backend_->open(4);
    alice_ = store_->create_account("alice@x", "hash", 1000);
  }

  UploadRow row(const std::string& name, std::int64_t length) {
    UploadRow r;
    r.id = content::new_object_id();
    r.owner = alice_;
    r.name = name;
    r.mime_type = "text/plain";
    r.length = length;
    r.held = length;
    r.object_id = content::new_object_id();
    r.expires_ms = kLater;
    return r;
  }
  NewFile file_of(const UploadRow& r) {
    return NewFile{r.name, r.mime_type, r.length, r.object_id, std::string(64, 'a')};
  }
  std::size_t files() { return store_->children(alice_, nullptr).size(); }

  std::unique_ptr<testing::MetadataBackend> backend_;
  std::unique_ptr<MetadataStore> store_;
  std::int64_t alice_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Databases, UploadRows, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(UploadRows, TheQuotaCountsWhatOpenUploadsHold) {
  NewFile stored{"stored", "text/plain", 100, content::new_object_id(), std::string(64, 'b')};
  store_->add_file(alice_, std::nullopt, stored, 1);
  auto open = row("open", 500);
  store_->begin_upload(open, 0, 1);
  EXPECT_EQ(store_->upload_holds(alice_, 1), 500);
  EXPECT_EQ(store_->upload_holds(alice_, kLater), 0);  // an expired upload holds nothing
  struct Case {
    const char* what;
    std::int64_t length, elsewhere, now;
    bool fits;
  };
  // 1000 of quota, 100 stored, 500 held by the open upload while it lasts.
  const std::vector<Case> cases = {
      {"what is left", 400, 0, 1, true},
      {"one byte more", 401, 0, 1, false},
      {"with this process's other uploads", 300, 101, 1, false},
      {"once the open upload has expired", 900, 0, kLater, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = row(std::string("new ") + c.what, c.length);
    r.expires_ms = c.now + kLater;
    if (c.fits) {
      EXPECT_NO_THROW(store_->begin_upload(r, c.elsewhere, c.now));
      store_->end_upload(r.id);
    } else {
      try {
        store_->begin_upload(r, c.elsewhere, c.now);
        ADD_FAILURE() << "taken";
      } catch (const ServiceError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Quota);
      }
      EXPECT_FALSE(store_->upload(alice_, r.id));
    }
  }
  // A finished upload holds nothing: its file counts instead.
  store_->finish_upload(alice_, open.id, file_of(open), kLater, 2);
  EXPECT_EQ(store_->upload_holds(alice_, 2), 0);
  EXPECT_EQ(store_->usage(alice_).used, 600);
}

TEST_P(UploadRows, OneLeaseAtATimeUntilItRunsOut) {
  auto r = row("leased", 10);
  store_->begin_upload(r, 0, 1);
  EXPECT_TRUE(store_->lease_upload(r.id, "a", 100, 10));
  EXPECT_FALSE(store_->lease_upload(r.id, "b", 200, 50));  // a's until 100
  EXPECT_TRUE(store_->lease_upload(r.id, "a", 300, 90));   // renewed by its holder
  EXPECT_FALSE(store_->lease_upload(r.id, "b", 400, 250));
  EXPECT_TRUE(store_->lease_upload(r.id, "b", 400, 301));  // a's has run out
  store_->release_upload(r.id, "a");                       // not a's any more: b keeps it
  EXPECT_FALSE(store_->lease_upload(r.id, "a", 500, 310));
  store_->release_upload(r.id, "b");
  EXPECT_TRUE(store_->lease_upload(r.id, "a", 500, 310));
  store_->release_all_uploads();
  EXPECT_TRUE(store_->lease_upload(r.id, "b", 600, 320));
  store_->finish_upload(alice_, r.id, file_of(r), kLater, 2);
  EXPECT_FALSE(store_->lease_upload(r.id, "b", 700, 330));  // nothing to write once finished
  EXPECT_FALSE(store_->lease_upload(content::new_object_id(), "b", 700, 330));
}

// A restarted instance frees the leases its previous run's requests left ("<instance>/<request>"),
// on every upload, and no other instance's: not one whose name only begins like it, nor one that a
// LIKE pattern would take for it ("_" matches any character there).
TEST_P(UploadRows, AnInstanceFreesItsOwnLeasesOnly) {
  auto first = row("first", 10), second = row("second", 10), longer = row("longer", 10), alike = row("alike", 10);
  for (auto* r : {&first, &second, &longer, &alike}) store_->begin_upload(*r, 0, 1);
  EXPECT_TRUE(store_->lease_upload(first.id, "a_/1", 1000, 10));
  EXPECT_TRUE(store_->lease_upload(second.id, "a_/2", 1000, 10));
  EXPECT_TRUE(store_->lease_upload(longer.id, "a_b/1", 1000, 10));
  EXPECT_TRUE(store_->lease_upload(alike.id, "ab/1", 1000, 10));
  store_->release_uploads_of("a_");
  EXPECT_TRUE(store_->lease_upload(first.id, "c/1", 1000, 20));
  EXPECT_TRUE(store_->lease_upload(second.id, "c/1", 1000, 20));
  EXPECT_FALSE(store_->lease_upload(longer.id, "c/1", 1000, 20));  // a_b's until 1000
  EXPECT_FALSE(store_->lease_upload(alike.id, "c/1", 1000, 20));   // ab's until 1000
}

// Finishes of one upload at once, through two stores (two instances on PostgreSQL): one records
// the file, every other finds it.
TEST_P(UploadRows, AnUploadIsRecordedOnceHoweverManyFinishIt) {
  auto other = backend_->open(4);
  auto r = row("once.txt", 10);
  store_->begin_upload(r, 0, 1);
  constexpr int kThreads = 8;
  std::atomic<int> fresh{0};
  std::vector<std::string> uids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto& store = i % 2 == 0 ? *store_ : *other;
      try {
        auto done = store.finish_upload(alice_, r.id, file_of(r), kLater, 2);
        if (done.fresh) ++fresh;
        uids[i] = done.item.uid;
      } catch (const std::exception& e) {
        uids[i] = std::string("failed: ") + e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fresh, 1);
  for (const auto& uid : uids) EXPECT_EQ(uid, uids[0]);
  EXPECT_EQ(files(), 1u);
  EXPECT_EQ(store_->usage(alice_).used, 10);
  EXPECT_EQ(store_->upload(alice_, r.id)->item_uid, uids[0]);
  // After its row is gone, a finish has nothing to record.
  store_->end_upload(r.id);
  EXPECT_THROW(store_->finish_upload(alice_, r.id, file_of(r), kLater, 3), ServiceError);
  EXPECT_EQ(files(), 1u);
}

TEST_P(UploadRows, AnotherOwnersUploadIsNotFound) {
  const auto bob = store_->create_account("bob@x", "hash", 1000);
  auto r = row("mine", 10);
  store_->begin_upload(r, 0, 1);
  EXPECT_TRUE(store_->upload(alice_, r.id));
  EXPECT_FALSE(store_->upload(bob, r.id));
  EXPECT_THROW(store_->finish_upload(bob, r.id, file_of(r), kLater, 2), ServiceError);
  EXPECT_EQ(store_->all_uploads().size(), 1u);
}

}  // namespace
}  // namespace redar
