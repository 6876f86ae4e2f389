// The item record: the parent's uid, a version that grows with every change, the content hash of
// an upload, the location in search and trash listings, and the ETag of an item. Also the start of
// a service on a database of the schema before versions and hashes: the files it holds get their
// hash from their content.
#include <gtest/gtest.h>

#include "digests.hpp"
#include "schema_downgrade.hpp"
#include "service_backends.hpp"
#include "service_process.hpp"
#include "store/metadata/sqlite/connection.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;

json item_of(HttpClient& c, const std::string& token, const std::string& uid) {
  return body_of(c.Get("/api/redar/files/" + uid, bearer(token)));
}

json find_in(const json& listing, const std::string& uid) {
  for (const auto& it : listing["files"])
    if (it["uid"] == uid) return it;
  ADD_FAILURE() << uid << " not in " << listing.dump();
  return {};
}

TEST(HttpItems, RecordsCarryParentVersionHashAndLocation) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  auto top = body_of(create_folder(c, token, "Top"));
  auto sub = body_of(create_folder(c, token, "Sub dir", top["uid"].get<std::string>()));
  const std::string content = random_bytes(300'000, 23);
  auto file = body_of(upload(c, token, "data.bin", content, sub["uid"].get<std::string>()));

  EXPECT_EQ(top["parentId"], nullptr);
  EXPECT_EQ(top["contentHash"], nullptr);
  EXPECT_EQ(sub["parentId"], top["uid"]);
  EXPECT_EQ(file["parentId"], sub["uid"]);
  EXPECT_EQ(file["contentHash"], sha256_hex(content));
  EXPECT_EQ(body_of(upload(c, token, "empty.txt", ""))["contentHash"], sha256_hex(""));
  for (const auto& it : {top, sub, file}) {
    EXPECT_EQ(it["version"], 1) << it.dump();
    EXPECT_FALSE(it.contains("location")) << it.dump();
  }

  // The same record in the item answer (with its ETag) and in the folder's listing.
  const auto uid = file["uid"].get<std::string>();
  auto got = c.Get("/api/redar/files/" + uid, bearer(token));
  EXPECT_EQ(got->get_header_value("ETag"), "\"1\"");
  auto listed = find_in(body_of(list(c, token, "?parentId=" + sub["uid"].get<std::string>())), uid);
  EXPECT_EQ(listed, file);
  EXPECT_EQ(find_in(body_of(list(c, token)), top["uid"])["parentId"], nullptr);

  // Search and the trash say where an item lies.
  auto found = find_in(body_of(list(c, token, "?search=data")), uid);
  EXPECT_EQ(found["location"], "Top / Sub dir");
  EXPECT_EQ(find_in(body_of(list(c, token, "?search=top")), top["uid"])["location"], "");

  // Every change raises the version: favourite, trash, restore; each answer's ETag follows.
  std::int64_t last = 1;
  const std::vector<std::pair<const char*, json>> changes = {{"favourite", {{"isFavorite", true}}},
                                                             {"unfavourite", {{"isFavorite", false}}},
                                                             {"trash", {{"isDeleted", true}}},
                                                             {"restore", {{"isDeleted", false}}}};
  for (const auto& [what, body] : changes) {
    auto changed = body_of(put_json(c, token, uid, body));
    EXPECT_GT(changed["version"].get<std::int64_t>(), last) << what;
    last = changed["version"].get<std::int64_t>();
    EXPECT_EQ(c.Get("/api/redar/files/" + uid, bearer(token))->get_header_value("ETag"),
              "\"" + std::to_string(last) + "\"")
        << what;
    EXPECT_EQ(changed["contentHash"], sha256_hex(content)) << what;
  }

  // A folder sent to the trash takes its subtree: each item of it is in another state, so each
  // gets a new version; the trash listing says where the folder was.
  const auto sub_version = item_of(c, token, sub["uid"])["version"].get<std::int64_t>();
  put_json(c, token, sub["uid"], {{"isDeleted", true}});
  EXPECT_GT(item_of(c, token, uid)["version"].get<std::int64_t>(), last);
  EXPECT_GT(item_of(c, token, sub["uid"])["version"].get<std::int64_t>(), sub_version);
  EXPECT_EQ(find_in(body_of(list(c, token, "?deleted=true")), sub["uid"])["location"], "Top");
}

// A database as the schema before item versions and content hashes left it: made by a service of
// today, then taken back to that schema with the SQL of the older one.
TEST(HttpItems, FilesStoredBeforeHashesGetThemAtStart) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const std::string one = random_bytes(70'000, 5), two = "small";
  auto folder = body_of(create_folder(c, token, "F"));
  auto a = body_of(upload(c, token, "a.bin", one, folder["uid"].get<std::string>()));
  auto b = body_of(upload(c, token, "b.txt", two));
  svc.stop();
  if (auto* remote = svc.remote_storage()) {
    remote->database().exec(kPostgresBeforeFeed);
    remote->database().exec(R"sql(
DROP INDEX items_listing;
DROP INDEX items_unhashed;
ALTER TABLE items DROP COLUMN version, DROP COLUMN content_hash;
CREATE INDEX items_listing ON items(owner_id, parent_id, trash_root, is_folder DESC, name_folded, name, id);
DELETE FROM redar_schema WHERE version = 2;
)sql");
  } else {
    db::Connection db((svc.dir() / "redar.db").string());
    db.exec(kSqliteBeforeFeed);
    db.exec(R"sql(
DROP INDEX items_listing;
DROP INDEX items_unhashed;
ALTER TABLE items DROP COLUMN version;
ALTER TABLE items DROP COLUMN content_hash;
CREATE INDEX items_listing ON items(owner_id, parent_id, trash_root, is_folder DESC, name_folded, name, id,
  uid, mime_type, size, is_favorite, updated_at);
PRAGMA user_version = 1;
)sql");
  }
  svc.start();
  auto again = svc.client();
  EXPECT_EQ(item_of(again, token, a["uid"])["contentHash"], sha256_hex(one));
  EXPECT_EQ(item_of(again, token, b["uid"])["contentHash"], sha256_hex(two));
  EXPECT_EQ(item_of(again, token, folder["uid"])["contentHash"], nullptr);
  for (const auto& it : {a, b, folder}) EXPECT_EQ(item_of(again, token, it["uid"])["version"], 1);
  EXPECT_EQ(
      find_in(body_of(list(again, token, "?parentId=" + folder["uid"].get<std::string>())), a["uid"])["contentHash"],
      sha256_hex(one));
}

}  // namespace
}  // namespace redar::testing
