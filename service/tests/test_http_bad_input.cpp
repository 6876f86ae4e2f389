// Bad input: each malformed or invalid request gets a clear 4xx with a JSON error, and nothing in
// the listings, the trash or the content store changes. Also the limits: the maximum upload size
// and the quota answer 413 with nothing stored.
#include <gtest/gtest.h>

#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;

// Checks that refused requests leave no trace. The fixture starts a service of its own for each
// test and fills one account with a folder holding a file and a second folder that is in the
// trash. The table test takes a snapshot with state(), sends each bad request over one client,
// then compares the answer with the expected status and code and the account with the snapshot.
// HttpLimits stands apart: it runs its own service and fills a quota step by step, so its uploads
// depend on their order.
class HttpBadInput : public ::testing::Test {
 protected:
  HttpBadInput() : svc_({"--max-upload", "4096"}) {}
  void SetUp() override {
    // The quota leaves room above the 4096-byte upload maximum. An upload of 4097 bytes next to
    // the 5 of file.txt makes 4102, well under 10000, so only the size limit can refuse it.
    token_ = svc_.add_user("a@x.test", 10000);
    c_ = std::make_unique<HttpClient>(svc_.client());
    folder_ = body_of(create_folder(*c_, token_, "Folder"))["uid"].get<std::string>();
    file_ = body_of(upload(*c_, token_, "file.txt", "hello", folder_))["uid"].get<std::string>();
    trashed_ = body_of(create_folder(*c_, token_, "Trashed"))["uid"].get<std::string>();
    // Trashing is an update of an existing item, so the folder is created first and its uid stays
    // usable as a parent that must be refused.
    put_json(*c_, token_, trashed_, {{"isDeleted", true}});
  }

  // Everything a request could have changed.
  std::string state() {
    std::string s;
    // Two entries are placeholders completed below, as the uids exist only at run time. Together
    // the queries cover the root, the folder with the file, the trash and the inside of the
    // trashed folder.
    for (const auto& q : {"", "?parentId=", "?deleted=true", "?parentId=trashed"}) {
      std::string query = q;
      if (query == "?parentId=") query += folder_;
      if (query == "?parentId=trashed") query = "?parentId=" + trashed_;
      s += body_of(list(*c_, token_, query)).dump();
    }
    // Content left behind by a refused upload appears in no listing, so the stored and unfinished
    // counts join the snapshot.
    s += std::to_string(svc_.stored_objects()) + "/" + std::to_string(svc_.unfinished_uploads());
    return s;
  }

  Headers auth() { return bearer(token_); }

  // Declared before the client, so it is destroyed after it: the connection goes away while the
  // process still exists.
  ServiceProcess svc_;
  std::string token_, folder_, file_, trashed_;
  std::unique_ptr<HttpClient> c_;
};

TEST_F(HttpBadInput, RefusedWithAClearErrorAndNothingChanges) {
  const std::string files = "/api/redar/files";
  const std::string item = files + "/";
  // The helpers return a closure and send nothing yet. The closure copies body and type, because
  // the temporaries passed in while the table is built are gone by the time a case is sent.
  auto json_post = [&](const std::string& body, const std::string& type = "application/json") {
    return [=, this] { return c_->Post(files, auth(), body, type); };
  };
  auto json_put = [&](const std::string& uid, const std::string& body) {
    return [=, this] { return c_->Put(item + uid, auth(), body, "application/json"); };
  };
  auto form = [&](FormItems items) { return [=, this] { return c_->Post(files, auth(), items); }; };
  struct Case {
    const char* what;
    std::function<HttpResult()> send;
    int status;
    const char* code;
  };
  const std::string long_name(256, 'n');
  // Building the table sends no request. Each row carries the status and the code its answer must
  // have, since one status stands for several reasons: 400 comes with bad_request, invalid_name or
  // not_a_folder.
  const std::vector<Case> cases = {
      {"malformed JSON", json_post(R"({"name": "x",)"), 400, "bad_request"},
      {"JSON that is not an object", json_post(R"(["x"])"), 400, "bad_request"},
      {"name missing", json_post(R"({"parentId": null})"), 400, "bad_request"},
      {"name not text", json_post(R"({"name": 5, "parentId": null})"), 400, "bad_request"},
      {"empty name", json_post(R"({"name": "", "parentId": null})"), 400, "invalid_name"},
      {"blank name", json_post(R"({"name": "   ", "parentId": null})"), 400, "invalid_name"},
      {"over-long name", json_post(json{{"name", long_name}, {"parentId", nullptr}}.dump()), 400, "invalid_name"},
      {"control character", json_post(R"({"name": "a\u0007b", "parentId": null})"), 400, "invalid_name"},
      {"newline", json_post(R"({"name": "a\nb", "parentId": null})"), 400, "invalid_name"},
      {"slash", json_post(R"({"name": "a/b", "parentId": null})"), 400, "invalid_name"},
      {"dot", json_post(R"({"name": ".", "parentId": null})"), 400, "invalid_name"},
      {"dot dot", json_post(R"({"name": "..", "parentId": null})"), 400, "invalid_name"},
      {"upload named ..", form({{"file", "a", "..", "text/plain"}}), 400, "invalid_name"},
      {"parentId not text", json_post(R"({"name": "x", "parentId": 12})"), 400, "bad_request"},
      {"unknown parent", json_post(R"({"name": "x", "parentId": "nope"})"), 404, "not_found"},
      {"parent is a file", json_post(json{{"name", "x"}, {"parentId", file_}}.dump()), 400, "not_a_folder"},
      {"parent in the trash", json_post(json{{"name", "x"}, {"parentId", trashed_}}.dump()), 409, "in_trash"},
      {"wrong media type", json_post(R"({"name": "x"})", "text/plain"), 415, "unsupported_media_type"},
      {"form-encoded body", json_post("name=x", "application/x-www-form-urlencoded"), 415, "unsupported_media_type"},
      {"JSON body too large", json_post(json{{"name", "x"}, {"pad", std::string(70000, 'p')}}.dump()), 413,
       "too_large"},
      {"favourite not boolean", json_put(file_, R"({"isFavorite": "yes"})"), 400, "bad_request"},
      {"deleted not boolean", json_put(file_, R"({"isDeleted": 1})"), 400, "bad_request"},
      {"nothing to change", json_put(file_, "{}"), 400, "bad_request"},
      {"unknown field", json_put(file_, R"({"colour": "red"})"), 400, "bad_request"},
      {"mixed valid and unknown", json_put(file_, R"({"isFavorite": true, "colour": "red"})"), 400, "bad_request"},
      {"PUT malformed", json_put(file_, "{"), 400, "bad_request"},
      {"PUT unknown uid", json_put("nope", R"({"isFavorite": true})"), 404, "not_found"},
      {"GET unknown uid", [&] { return c_->Get(item + "nope", auth()); }, 404, "not_found"},
      {"DELETE unknown uid", [&] { return c_->Delete(item + "nope", auth()); }, 404, "not_found"},
      {"listing of a file", [&] { return c_->Get(files + "?parentId=" + file_, auth()); }, 400, "not_a_folder"},
      {"listing of an unknown folder", [&] { return c_->Get(files + "?parentId=nope", auth()); }, 404, "not_found"},
      {"uid with a path", [&] { return c_->Get(item + "..%2F..%2Fredar.db", auth()); }, 404, "not_found"},
      {"upload without file field", form({{"parentId", folder_, "", ""}}), 400, "bad_request"},
      {"upload without file name", form({{"file", "data", "", "text/plain"}}), 400, "bad_request"},
      {"upload with control character", form({{"file", "data", "a\tb.txt", "text/plain"}}), 400, "invalid_name"},
      {"upload with two files", form({{"file", "a", "a.txt", "text/plain"}, {"file", "b", "b.txt", "text/plain"}}), 400,
       "bad_request"},
      {"upload with unknown field", form({{"file", "a", "a.txt", "text/plain"}, {"other", "x", "", ""}}), 400,
       "bad_request"},
      {"upload into a file", form({{"file", "a", "a.txt", "text/plain"}, {"parentId", file_, "", ""}}), 400,
       "not_a_folder"},
      {"upload into the trash", form({{"file", "a", "a.txt", "text/plain"}, {"parentId", trashed_, "", ""}}), 409,
       "in_trash"},
      {"upload into unknown folder", form({{"file", "a", "a.txt", "text/plain"}, {"parentId", "nope", "", ""}}), 404,
       "not_found"},
      {"upload over the maximum size", form({{"file", std::string(4097, 'x'), "big.bin", ""}}), 413, "too_large"},
      {"broken multipart",
       [&] {
         // Written by hand as a raw body so that it can end right after "ab", without the closing
         // "--b--" that a complete form needs.
         return c_->Post(files, auth(),
                         "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nab",
                         "multipart/form-data; boundary=b");
       },
       400, "bad_request"},
      {"sign-in with wrong types",
       [&] { return c_->Post("/api/auth/login", R"({"email": 1, "password": true})", "application/json"); }, 400,
       "bad_request"},
      {"sign-in malformed", [&] { return c_->Post("/api/auth/login", "{", "application/json"); }, 400, "bad_request"},
      {"unknown route", [&] { return c_->Get("/api/redar/nothing", auth()); }, 404, "not_found"},
  };

  // Taken once for the whole table, so a row that did change something makes the rows after it
  // fail too; the first failure names the culprit.
  const auto before = state();
  for (const auto& c : cases) {
    auto r = c.send();
    // Stops the test when no answer came, as the lines below read through r.
    ASSERT_TRUE(r) << c.what << ": " << to_string(r.error());
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which the
    // next check reports under the name of its row.
    auto body = json::parse(r->body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string()) << c.what << ": " << r->body;
    EXPECT_EQ(body.value("code", ""), c.code) << c.what << ": " << r->body;
    // The connection stays usable after a refusal.
    EXPECT_EQ(list(*c_, token_)->status, 200) << "after " << c.what;
    EXPECT_EQ(state(), before) << c.what;
  }
}

// In KiB, with a quota of 150: 100 are stored, 60 more are refused (160), 2048 are over the
// maximum, 50 fit exactly (150), and then a single byte is refused. The exact fit also shows that
// the two refusals before it were not counted as used space.
TEST(HttpLimits, QuotaAndMaximumSizeRefuseWithNothingStored) {
  ServiceProcess svc({"--max-upload", "100K"});
  auto token = svc.add_user("a@x.test", 150 * 1024);
  auto c = svc.client();
  // Exactly the maximum upload size, which is still accepted.
  ASSERT_EQ(upload(c, token, "first.bin", std::string(100 * 1024, 'a'))->status, 201);
  // Within the maximum size, but only 50 KiB of quota are left.
  auto over_quota = upload(c, token, "second.bin", std::string(60 * 1024, 'b'));
  EXPECT_EQ(over_quota->status, 413);
  // Both limits answer 413, so the message is what tells the quota from the maximum size.
  EXPECT_EQ(body_of(over_quota)["error"], "the file does not fit in the storage quota");
  // Over the maximum size, far beyond the payload limit: refused before being stored.
  auto too_big = upload(c, token, "huge.bin", std::string(2 * 1024 * 1024, 'c'));
  EXPECT_EQ(too_big->status, 413);
  // Exactly the space left fits.
  EXPECT_EQ(upload(c, token, "exact.bin", std::string(50 * 1024, 'd'))->status, 201);
  EXPECT_EQ(upload(c, token, "one-more.bin", "e")->status, 413);

  auto listing = body_of(list(c, token));
  // The later upload is expected first, so the names are not compared in upload order.
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"exact.bin", "first.bin"}));
  EXPECT_EQ(listing["storage"]["used"], 150 * 1024);
  EXPECT_EQ(listing["storage"]["percentage"], 100.0);
  // Two uploads succeeded and three were refused; the refused ones may leave neither an object nor
  // an unfinished upload.
  EXPECT_EQ(svc.stored_objects(), 2u);
  EXPECT_EQ(svc.unfinished_uploads(), 0u);

  // set-quota raises the limit for the running service.
  ASSERT_EQ(svc.command("set-quota", {"--email", "a@x.test", "--quota", "1M"}), 0);
  // The same name and byte that were refused above, so the raised quota is the only difference:
  // 153601 bytes now fit in 1048576.
  EXPECT_EQ(upload(c, token, "one-more.bin", "e")->status, 201);
}

}  // namespace
}  // namespace redar::testing
