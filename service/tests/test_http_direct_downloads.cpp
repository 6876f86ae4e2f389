// serve --direct-downloads with S3 content: an item's download link is signed for the object store,
// which sends the bytes itself under the item's name and media type; the service is not involved.
#include <gtest/gtest.h>

#include <string>

#include "service_process.hpp"

namespace redar::testing {
namespace {

struct Link {
  std::string host;
  int port = 0;
  std::string path;  // with the query
};

// http://HOST:PORT/PATH?QUERY, as the test endpoint's links are.
Link split(const std::string& url) {
  Link link;
  const auto rest = url.substr(url.find("://") + 3);
  const auto slash = rest.find('/');
  const auto authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  link.host = authority.substr(0, colon);
  link.port = std::stoi(authority.substr(colon + 1));
  link.path = rest.substr(slash);
  return link;
}

TEST(DirectDownloadsOnBackends, TheLinkFetchesTheObjectFromTheStoreUnderTheItemsNameAndType) {
  ServiceProcess svc({"--direct-downloads"});
  if (!svc.remote()) GTEST_SKIP() << "direct downloads need S3 content (REDAR_SERVICE_BACKENDS)";
  std::string endpoint;
  for (const auto& e : svc.remote_storage()->environment())
    if (e.rfind("AWS_ENDPOINT_URL=", 0) == 0) endpoint = e.substr(e.find('=') + 1);

  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const auto bytes = random_bytes(70000, 11);
  auto uid = body_of(upload(c, token, "perché è.note", bytes, std::nullopt, "text/x-note"))["uid"].get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  ASSERT_EQ(url.rfind(endpoint + "/", 0), 0u) << url;
  EXPECT_EQ(url.find(svc.origin()), std::string::npos) << url;

  // The service is gone: the bytes come from the store alone.
  svc.stop();
  auto link = split(url);
  HttpClient store(link.host, link.port);
  auto r = store.Get(link.path);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(r->body == bytes);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/x-note");
  // The exact name in filename*, as the service's own links give it (the ASCII stand-in in filename=
  // is the S3 store's).
  const auto disposition = r->get_header_value("Content-Disposition");
  EXPECT_EQ(disposition, content::attachment_disposition("perché è.note"));
  EXPECT_NE(disposition.find("; filename*=UTF-8''perch%C3%A9%20%C3%A8.note"), std::string::npos) << disposition;

  // The signature covers the name it is saved under: another name is refused by the store.
  auto renamed = link.path;
  auto at = renamed.find("perch");
  ASSERT_NE(at, std::string::npos);
  renamed[at] = 'P';
  auto refused = store.Get(renamed);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

}  // namespace
}  // namespace redar::testing
