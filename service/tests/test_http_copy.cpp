// Copy: a file, or a folder with its live subtree, made anew with the same contents; a taken name
// numbered; the whole copy refused when it does not fit the quota, with nothing stored; If-Match.
#include <gtest/gtest.h>

#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;

// Each test gets its own fixture object, hence its own service, one user with a quota of 10,000
// bytes and one client. The helpers work through the HTTP API as that user, so quota sums and
// object counts start from zero in each test.
class HttpCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = svc_.add_user("a@x.test", 10'000);
    c_ = std::make_unique<HttpClient>(svc_.client());
  }
  std::string folder(const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    return body_of(create_folder(*c_, token_, name, parent))["uid"].get<std::string>();
  }
  std::string file(const std::string& name, const std::string& content,
                   const std::optional<std::string>& parent = std::nullopt) {
    return body_of(upload(*c_, token_, name, content, parent))["uid"].get<std::string>();
  }
  // An empty `if_match` sends no If-Match header, so the copy is made without a version condition.
  HttpResult copy(const std::string& uid, const json& body, const std::string& if_match = "") {
    auto headers = bearer(token_);
    if (!if_match.empty()) headers.emplace("If-Match", if_match);
    return c_->Post("/api/redar/files/" + uid + "/copy", headers, body.dump(), "application/json");
  }
  json item(const std::string& uid) { return body_of(c_->Get("/api/redar/files/" + uid, bearer(token_))); }
  std::string content_of(const std::string& uid) {
    auto url = item(uid)["downloadUrl"].get<std::string>();
    // The download link is absolute and the client wants a path, so the service's origin is cut
    // off its front.
    auto r = c_->Get(url.substr(svc_.origin().size()));
    EXPECT_EQ(r->status, 200) << url;
    return r->body;
  }
  json listing(const std::string& folder_uid) { return body_of(list(*c_, token_, "?parentId=" + folder_uid)); }
  // One string to compare before and after a refusal: the root listing with its storage figures,
  // the trash, and the number of stored objects. Bytes left behind inside a subfolder still show,
  // through the storage used and the object count.
  std::string state() {
    return body_of(list(*c_, token_)).dump() + body_of(list(*c_, token_, "?deleted=true")).dump() + "/" +
           std::to_string(svc_.stored_objects());
  }

  // Members are destroyed in reverse order, so the client goes before the service it talks to.
  ServiceProcess svc_;
  std::string token_;
  std::unique_ptr<HttpClient> c_;
};

TEST_F(HttpCopy, AFolderIsCopiedWithItsLiveSubtreeAndAFileWithItsContent) {
  const auto a = folder("A"), b = folder("B", a);
  const std::string one = random_bytes(1500, 1), two = random_bytes(700, 2);
  const auto f1 = file("one.bin", one, a), f2 = file("two.bin", two, b), gone = file("gone.txt", "x", a);
  put_json(*c_, token_, gone, {{"isDeleted", true}});
  const auto objects = svc_.stored_objects();

  // A null parentId names the root outright. Leaving the key out means the folder of the original,
  // which the last copy of this test uses.
  auto made = copy(a, {{"parentId", nullptr}});
  ASSERT_EQ(made->status, 201) << made->body;
  auto top = body_of(made);
  EXPECT_EQ(top["name"], "A (1)");  // beside A, at the root
  EXPECT_EQ(top["parentId"], nullptr);
  EXPECT_EQ(top["version"], 1);
  const auto copy_uid = top["uid"].get<std::string>();
  EXPECT_NE(copy_uid, a);
  auto inside = listing(copy_uid);
  EXPECT_EQ(names_of(inside), (std::vector<std::string>{"B", "one.bin"}));  // not what was in the trash
  const auto one_copy = uid_of(inside, "one.bin"), b_copy = uid_of(inside, "B");
  const auto two_copy = uid_of(listing(b_copy), "two.bin");
  EXPECT_NE(one_copy, f1);
  EXPECT_NE(two_copy, f2);
  EXPECT_EQ(content_of(one_copy), one);
  EXPECT_EQ(content_of(two_copy), two);
  EXPECT_EQ(item(one_copy)["contentHash"], item(f1)["contentHash"]);
  // One new object for each of the two live files; the folders and the trashed file add none.
  EXPECT_EQ(svc_.stored_objects(), objects + 2);
  // Originals and copies count alike, 2 * 2200 = 4400, and the one byte of gone.txt still counts
  // while it is in the trash: 4401.
  EXPECT_EQ(body_of(list(*c_, token_))["storage"]["used"], 2 * (1500 + 700) + 1);

  // A file into another folder under a name of its own, then again: the name is numbered.
  EXPECT_EQ(body_of(copy(f1, {{"parentId", b}, {"name", "again.bin"}}))["name"], "again.bin");
  // For a file the number goes before the extension, where the folder above became "A (1)".
  EXPECT_EQ(body_of(copy(f1, {{"parentId", b}, {"name", "again.bin"}}))["name"], "again (1).bin");
  // Without parentId the copy goes beside the item.
  EXPECT_EQ(body_of(copy(f2, json::object()))["parentId"], b);
  // The original stays as it was.
  EXPECT_EQ(content_of(f1), one);
  EXPECT_EQ(names_of(listing(a)), (std::vector<std::string>{"B", "one.bin"}));
}

TEST_F(HttpCopy, ACopyOverTheQuotaIsRefusedWholeWithNothingStored) {
  const auto a = folder("A"), b = folder("B", a);
  file("one.bin", random_bytes(3000, 3), a);
  file("two.bin", random_bytes(2500, 4), b);  // 5500 of 10000 used: a copy needs 5500 more
  const auto before = state();
  // Either file alone would fit (5500 + 3000 = 8500, or 5500 + 2500 = 8000), but both together
  // make 11,000. The unchanged state below therefore shows that no part of the copy was kept.
  auto r = copy(a, {{"parentId", nullptr}});
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(body_of(r).value("code", ""), "quota");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(svc_.unfinished_uploads(), 0u);
  // The subfolder alone fits.
  EXPECT_EQ(copy(b, {{"parentId", nullptr}})->status, 201);
}

TEST_F(HttpCopy, RefusalsOfACopy) {
  const auto a = folder("A"), f = file("f.txt", "f"), trashed = folder("T");
  put_json(*c_, token_, trashed, {{"isDeleted", true}});
  // Read from the service so that the table can ask for a version that is surely wrong, one
  // higher, and the last line for the right one.
  const auto version = item(f)["version"].get<std::int64_t>();
  struct Case {
    const char* what;
    std::string uid;
    json body;
    std::string if_match;
    int status;
    const char* code;
  };
  // Each case must leave the state as it was, so the cases share one set of items and their order
  // does not matter.
  const std::vector<Case> cases = {
      {"an unknown item", "no-such-uid", {{"parentId", nullptr}}, "", 404, "not_found"},
      {"an unknown target", f, {{"parentId", "no-such-uid"}}, "", 404, "not_found"},
      {"into a file", f, {{"parentId", f}}, "", 400, "not_a_folder"},
      {"into the trash", f, {{"parentId", trashed}}, "", 409, "in_trash"},
      {"of an item in the trash", trashed, {{"parentId", nullptr}}, "", 409, "in_trash"},
      {"a name with a slash", f, {{"parentId", a}, {"name", "x/y"}}, "", 400, "invalid_name"},
      {"another version", f, {{"parentId", a}}, "\"" + std::to_string(version + 1) + "\"", 412, "version_mismatch"},
  };
  const auto before = state();
  for (const auto& k : cases) {
    auto r = copy(k.uid, k.body, k.if_match);
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
    EXPECT_EQ(body_of(r).value("code", ""), k.code) << k.what;
    EXPECT_EQ(state(), before) << k.what;
  }
  // The same header form with the current version is accepted, so the 412 above came from the
  // number and not from the quoting. It runs last because it does change the state.
  EXPECT_EQ(copy(f, {{"parentId", a}}, "\"" + std::to_string(version) + "\"")->status, 201);
}

}  // namespace
}  // namespace redar::testing
