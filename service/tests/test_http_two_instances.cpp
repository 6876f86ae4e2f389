// Two service instances on one PostgreSQL database and one S3 bucket, each reached over its own
// port: what one hands out (tokens, download links) works on the other, and what both do at once to
// one account holds together (the quota, free names, deletes that remove the content).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "service_process.hpp"
#include "together.hpp"

namespace redar::testing {
namespace {

class TwoInstancesOnBackends : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = std::make_unique<ServiceProcess>();
    if (!first_->remote()) GTEST_SKIP() << "two instances share only PostgreSQL and S3 (REDAR_SERVICE_BACKENDS)";
    second_ = std::make_unique<ServiceProcess>(*first_, std::vector<std::string>{});
  }

  void together(int per_instance, const std::function<void(ServiceProcess&, int)>& work) {
    testing::together(per_instance, *first_, *second_, work);
  }

  std::unique_ptr<ServiceProcess> first_, second_;
};

TEST_F(TwoInstancesOnBackends, TokensAndDownloadLinksOfOneWorkOnTheOther) {
  auto token = first_->add_user("a@x.test");
  auto one = first_->client();
  auto other = second_->client();
  EXPECT_EQ(list(other, token)->status, 200);

  const auto bytes = random_bytes(40000, 3);
  auto uid = body_of(upload(one, token, "shared.bin", bytes))["uid"].get<std::string>();
  auto url = body_of(one.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  ASSERT_EQ(url.rfind(first_->origin(), 0), 0u) << url;
  auto fetched = other.Get(url.substr(first_->origin().size()));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_TRUE(fetched->body == bytes);
  // A token made by the other works on the first as well.
  auto later = second_->sign_in("a@x.test");
  EXPECT_EQ(list(one, later)->status, 200);
}

TEST_F(TwoInstancesOnBackends, UploadsThroughBothCannotPassTheQuotaTogether) {
  constexpr std::int64_t kQuota = 100 * 1024;
  auto token = first_->add_user("a@x.test", kQuota);
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> created{0}, refused{0};
    together(1, [&](ServiceProcess& svc, int) {
      auto c = svc.client();
      auto r = upload(c, token, "big-" + std::to_string(round) + ".bin", random_bytes(60 * 1024, round + 1));
      if (r && r->status == 201) ++created;
      if (r && r->status == 413) ++refused;
    });
    EXPECT_EQ(created, 1) << round;  // each fits alone, not both
    EXPECT_EQ(refused, 1) << round;
    auto c = first_->client();
    auto listing = body_of(list(c, token));
    EXPECT_LE(listing["storage"]["used"].get<std::int64_t>(), kQuota);
    ASSERT_EQ(listing["files"].size(), 1u);
    // The refused one left no object behind: one object, that of the listed file.
    EXPECT_EQ(first_->stored_objects(), 1u) << round;
    c.Delete("/api/redar/files/" + listing["files"][0]["uid"].get<std::string>(), bearer(token));
  }
}

TEST_F(TwoInstancesOnBackends, FolderNamesStayUniqueWhenBothCreateTheSameAtOnce) {
  auto token = first_->add_user("a@x.test");
  constexpr int kPerInstance = 4;
  std::mutex mutex;
  std::vector<std::string> names;
  together(kPerInstance, [&](ServiceProcess& svc, int) {
    auto c = svc.client();
    auto r = create_folder(c, token, "Docs");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    std::lock_guard lock(mutex);
    names.push_back(body_of(r)["name"].get<std::string>());
  });
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  std::set<std::string> expected{"Docs"};
  for (int n = 1; n < 2 * kPerInstance; ++n) expected.insert("Docs (" + std::to_string(n) + ")");
  EXPECT_EQ(distinct, expected);
  auto c = second_->client();
  auto listed = names_of(body_of(list(c, token)));
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

TEST_F(TwoInstancesOnBackends, ADeleteThroughOneRemovesTheObject) {
  auto token = first_->add_user("a@x.test");
  auto one = first_->client();
  auto other = second_->client();
  auto folder = body_of(create_folder(one, token, "F"))["uid"].get<std::string>();
  upload(one, token, "a.bin", random_bytes(5000, 1), folder);
  upload(one, token, "b.bin", random_bytes(7000, 2), folder);
  ASSERT_EQ(first_->stored_objects(), 2u);
  EXPECT_EQ(other.Delete("/api/redar/files/" + folder, bearer(token))->status, 204);
  EXPECT_EQ(first_->stored_objects(), 0u);
  EXPECT_EQ(body_of(list(one, token))["storage"]["used"], 0);
}

}  // namespace
}  // namespace redar::testing
