// Access rules: every drive request needs a valid token, and one user's items do not exist for
// another (404, indistinguishable from an unknown uid). A refused request changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;

struct Route {
  const char* what;
  std::function<HttpResult(HttpClient&, const Headers&, const std::string& uid)> send;
};

std::vector<Route> drive_routes() {
  return {
      {"listing", [](auto& c, auto& h, auto&) { return c.Get("/api/redar/files", h); }},
      {"listing of a folder", [](auto& c, auto& h, auto& uid) { return c.Get("/api/redar/files?parentId=" + uid, h); }},
      {"trash", [](auto& c, auto& h, auto&) { return c.Get("/api/redar/files?deleted=true", h); }},
      {"search", [](auto& c, auto& h, auto&) { return c.Get("/api/redar/files?search=a", h); }},
      {"item", [](auto& c, auto& h, auto& uid) { return c.Get("/api/redar/files/" + uid, h); }},
      {"create folder",
       [](auto& c, auto& h, auto& uid) {
         return c.Post("/api/redar/files", h, json{{"name", "new"}, {"parentId", uid}}.dump(), "application/json");
       }},
      {"upload",
       [](auto& c, auto& h, auto& uid) {
         return c.Post("/api/redar/files", h,
                       FormItems{{"file", "data", "new.txt", "text/plain"}, {"parentId", uid, "", ""}});
       }},
      {"favourite",
       [](auto& c, auto& h, auto& uid) {
         return c.Put("/api/redar/files/" + uid, h, R"({"isFavorite":true})", "application/json");
       }},
      {"trash item",
       [](auto& c, auto& h, auto& uid) {
         return c.Put("/api/redar/files/" + uid, h, R"({"isDeleted":true})", "application/json");
       }},
      {"delete", [](auto& c, auto& h, auto& uid) { return c.Delete("/api/redar/files/" + uid, h); }},
  };
}

TEST(HttpAccess, EveryDriveRequestNeedsAValidToken) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  auto folder = body_of(create_folder(c, token, "Mine"))["uid"].get<std::string>();
  auto before = body_of(list(c, token, "?parentId=" + folder)).dump();

  const std::vector<std::pair<const char*, Headers>> credentials = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"unknown token", {{"Authorization", "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}},
      {"other scheme", {{"Authorization", "Basic " + token}}},
      {"token without scheme", {{"Authorization", token}}},
  };
  for (const auto& route : drive_routes()) {
    for (const auto& [label, headers] : credentials) {
      auto r = route.send(c, headers, folder);
      ASSERT_TRUE(r) << route.what;
      EXPECT_EQ(r->status, 401) << route.what << " with " << label;
    }
  }
  EXPECT_EQ(body_of(list(c, token, "?parentId=" + folder)).dump(), before);
  EXPECT_EQ(names_of(body_of(list(c, token))), std::vector<std::string>{"Mine"});
}

TEST(HttpAccess, AnotherUsersItemsAreNotFound) {
  ServiceProcess svc;
  auto alice = svc.add_user("alice@x.test");
  auto bob = svc.add_user("bob@x.test");
  auto c = svc.client();
  auto folder = body_of(create_folder(c, alice, "Private"))["uid"].get<std::string>();
  auto file = body_of(upload(c, alice, "secret.txt", "s3cret", folder))["uid"].get<std::string>();
  auto before = body_of(list(c, alice, "?parentId=" + folder)).dump();
  auto bob_root = body_of(list(c, bob)).dump();

  for (const auto& route : drive_routes()) {
    std::string what = route.what;
    if (what == "listing" || what == "trash" || what == "search") continue;  // no uid involved
    for (const auto& uid : {folder, file, std::string("unknown-uid-000000000")}) {
      auto r = route.send(c, bearer(bob), uid);
      ASSERT_TRUE(r) << what;
      EXPECT_EQ(r->status, 404) << what << " on " << uid;
    }
  }
  // Bob's search does not see Alice's names either.
  EXPECT_EQ(body_of(list(c, bob, "?search=secret"))["files"], json::array());
  EXPECT_EQ(body_of(list(c, alice, "?parentId=" + folder)).dump(), before);
  EXPECT_EQ(body_of(list(c, bob)).dump(), bob_root);
  EXPECT_EQ(body_of(list(c, bob))["storage"]["used"], 0);
}

}  // namespace
}  // namespace redar::testing
