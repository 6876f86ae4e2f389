// The content store going away under a running service on PostgreSQL + S3 (through a relay the
// test cuts): a download that cannot be read is a 500 before any of its header, a delete for good
// still answers 204 once its rows are gone, and the object it could not remove stays for `gc`.
#include <gtest/gtest.h>

#include "loopback_relay.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

TEST(ContentDownOnBackends, ADownloadFailsBeforeItsHeadAndADeleteForGoodStillAnswers) {
  ServiceProcess svc;
  if (!svc.remote()) GTEST_SKIP() << "needs S3 content (REDAR_SERVICE_BACKENDS)";
  std::string endpoint;
  for (const auto& e : svc.remote_storage()->environment())
    if (e.rfind("AWS_ENDPOINT_URL=", 0) == 0) endpoint = e.substr(e.find('=') + 1);
  LoopbackRelay relay(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
  svc.stop();
  svc.set_environment({"AWS_ENDPOINT_URL=http://127.0.0.1:" + std::to_string(relay.port())});
  svc.start();

  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  auto uid = body_of(upload(c, token, "a.bin", random_bytes(20000, 4)))["uid"].get<std::string>();
  ASSERT_EQ(svc.stored_objects(), 1u);
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();

  relay.stop();
  auto download = c.Get(url.substr(svc.origin().size()));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 500);
  auto r = c.Delete("/api/redar/files/" + uid, bearer(token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204) << r->body;
  auto listing = body_of(list(c, token));
  EXPECT_TRUE(listing["files"].empty());
  EXPECT_EQ(listing["storage"]["used"], 0);
  EXPECT_EQ(svc.stored_objects(), 1u);  // the orphan, for gc
}

}  // namespace
}  // namespace redar::testing
