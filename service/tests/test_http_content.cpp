// Replacing a file's content: the new content, size, hash, version and media type; the quota counted
// by the difference; a refused or cut-off upload leaving the old content; readers during a
// replace seeing the old content or the new, each whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "digests.hpp"
#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;

class HttpContent : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = svc_.add_user("a@x.test", 200'000);
    c_ = std::make_unique<HttpClient>(svc_.client());
  }
  HttpResult replace(HttpClient& c, const std::string& uid, const std::string& content,
                     const std::string& type = "text/plain", const std::string& if_match = "") {
    auto headers = bearer(token_);
    if (!if_match.empty()) headers.emplace("If-Match", if_match);
    return c.Put("/api/redar/files/" + uid + "/content", headers, content, type);
  }
  json item(HttpClient& c, const std::string& uid) { return body_of(c.Get("/api/redar/files/" + uid, bearer(token_))); }
  // The file's content as a download gives it, or nothing when the link was of a replaced content.
  std::optional<std::string> content_of(HttpClient& c, const std::string& uid) {
    auto url = item(c, uid)["downloadUrl"].get<std::string>();
    auto r = c.Get(url.substr(svc_.origin().size()));
    if (r && r->status == 200) return r->body;
    return std::nullopt;
  }
  std::int64_t used() { return body_of(list(*c_, token_))["storage"]["used"].get<std::int64_t>(); }

  ServiceProcess svc_;
  std::string token_;
  std::unique_ptr<HttpClient> c_;
};

TEST_F(HttpContent, TheNewContentReplacesTheOldWithANewVersion) {
  const std::string old_content = random_bytes(5000, 1), new_content = random_bytes(12'000, 2);
  auto before = body_of(upload(*c_, token_, "f.bin", old_content));
  const auto uid = before["uid"].get<std::string>();
  const auto objects = svc_.stored_objects();

  auto r = replace(*c_, uid, new_content, "image/png");
  ASSERT_EQ(r->status, 200) << r->body;
  auto after = body_of(r);
  EXPECT_EQ(after["size"], 12'000);
  EXPECT_EQ(after["contentHash"], sha256_hex(new_content));
  EXPECT_EQ(after["mimeType"], "image/png");
  EXPECT_GT(after["version"].get<std::int64_t>(), before["version"].get<std::int64_t>());
  EXPECT_EQ(after["name"], "f.bin");
  EXPECT_EQ(content_of(*c_, uid), new_content);
  EXPECT_EQ(used(), 12'000);                      // the new size, not the sum
  EXPECT_EQ(svc_.stored_objects(), objects);      // the old object is gone
  EXPECT_EQ(replace(*c_, uid, "")->status, 200);  // an empty content is a content
  EXPECT_EQ(item(*c_, uid)["contentHash"], sha256_hex(""));
}

TEST_F(HttpContent, ARefusedOrCutUploadLeavesTheOldContent) {
  const std::string old_content = random_bytes(150'000, 3);
  auto file = body_of(upload(*c_, token_, "f.bin", old_content));
  const auto uid = file["uid"].get<std::string>();
  const auto folder = body_of(create_folder(*c_, token_, "D"))["uid"].get<std::string>();
  const auto version = file["version"].get<std::int64_t>();
  struct Case {
    const char* what;
    std::function<HttpResult()> send;
    int status;
    const char* code;
  };
  const std::vector<Case> cases = {
      // 150000 stored of 200000: 60000 more than the old size does not fit, whatever is held.
      {"over the quota by the difference", [&] { return replace(*c_, uid, std::string(210'001, 'q')); }, 413, "quota"},
      {"a folder", [&] { return replace(*c_, folder, "x"); }, 400, "not_a_file"},
      {"an unknown file", [&] { return replace(*c_, "no-such-uid", "x"); }, 404, "not_found"},
      {"another version",
       [&] { return replace(*c_, uid, "x", "text/plain", "\"" + std::to_string(version + 1) + "\""); }, 412,
       "version_mismatch"},
  };
  const auto objects = svc_.stored_objects();
  for (const auto& k : cases) {
    auto r = k.send();
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
    EXPECT_EQ(body_of(r).value("code", ""), k.code) << k.what;
    EXPECT_EQ(content_of(*c_, uid), old_content) << k.what;
    EXPECT_EQ(item(*c_, uid)["version"], version) << k.what;
    EXPECT_EQ(svc_.stored_objects(), objects) << k.what;
  }
  // Within the quota by the difference: 190000 replaces 150000 with 200000 allowed.
  EXPECT_EQ(replace(*c_, uid, std::string(190'000, 'r'), "text/plain", "\"" + std::to_string(version) + "\"")->status,
            200);

  // A body cut off halfway: the connection closes and the file keeps its content.
  const auto current = content_of(*c_, uid);
  {
    RawClient raw(svc_.port());
    ASSERT_TRUE(raw.send("PUT /api/redar/files/" + uid + "/content HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                         token_ + "\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n" +
                         std::string(400, 'c')));
    // On the local disk the new content is a temporary file by now; then the client goes away.
    for (int i = 0; i < 250 && !svc_.remote() && svc_.unfinished_uploads() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 250 && svc_.unfinished_uploads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(content_of(*c_, uid), current);
  EXPECT_EQ(svc_.unfinished_uploads(), 0u);
}

TEST_F(HttpContent, AReaderDuringReplacesSeesTheOldOrTheNewContentWhole) {
  std::vector<std::string> contents;
  for (unsigned i = 0; i < 6; ++i) contents.push_back(random_bytes(20'000 + i * 3'000, 10 + i));
  const auto uid = body_of(upload(*c_, token_, "f.bin", contents[0]))["uid"].get<std::string>();
  std::atomic<bool> done{false};
  std::atomic<int> whole{0}, mixed{0};
  std::thread reader([&] {
    auto c = svc_.client();
    while (!done) {
      auto got = content_of(c, uid);
      if (!got) continue;  // a link to a content replaced meanwhile
      bool known = false;
      for (const auto& k : contents) known = known || *got == k;
      ++(known ? whole : mixed);
    }
  });
  for (int round = 0; round < 30; ++round) {
    const auto& next = contents[(round + 1) % contents.size()];
    auto r = replace(*c_, uid, next);
    ASSERT_EQ(r->status, 200) << r->body;
    auto got = content_of(*c_, uid);
    EXPECT_EQ(got, next) << "round " << round;
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(whole.load(), 0);
}

}  // namespace
}  // namespace redar::testing
