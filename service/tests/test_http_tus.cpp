// Resumable uploads over tus 1.0.0 at /api/redar/uploads, over real sockets: the refusals, an
// upload in several PATCHes and its file by download, creation with upload, termination, replace,
// the last PATCH retried, a last byte whose record a stop cut off, bytes that survive a kill (those
// a long PATCH had received as well), two PATCHes of one upload at once (on two instances on
// PostgreSQL + S3) and the refused one answered before its body, an instance restarted on its data
// directory that resumes its upload at once, and gc of an expired upload beside a live one.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <chrono>
#include <map>
#include <thread>

#include "digests.hpp"
#include "raw_client.hpp"
#include "service_process.hpp"
#include "store/content/resumable_local.hpp"
#include "store/content/resumable_s3.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUploads = "/api/redar/uploads";
constexpr const char* kAppend = "application/offset+octet-stream";

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the NUL
  return out;
}

// "sha1 <base64>" or "sha256 <base64>" of `bytes`.
std::string checksum(const char* algorithm, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const EVP_MD* md = std::string(algorithm) == "sha1" ? EVP_sha1() : EVP_sha256();
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr);
  return std::string(algorithm) + " " + base64(std::string(reinterpret_cast<const char*>(digest), size));
}

std::string metadata(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) out += (out.empty() ? "" : ",") + key + " " + base64(value);
  return out;
}

// Resumable uploads' staging: the local store's files under uploads/, or the multipart uploads in S3.
std::size_t staged(const ServiceProcess& svc) {
  if (svc.remote()) return svc.unfinished_uploads();
  return std::filesystem::exists(svc.dir() / "uploads") ? file_count(svc.dir() / "uploads") : 0;
}

class HttpTus : public ::testing::Test {
 protected:
  explicit HttpTus(std::vector<std::string> args = {}) : svc_(std::move(args)) {}
  void SetUp() override {
    token_ = svc_.add_user("a@x.test", 1'000'000);
    c_ = std::make_unique<HttpClient>(svc_.client());
  }

  Headers tus(const std::string& token) const {
    auto headers = bearer(token);
    headers.emplace("Tus-Resumable", "1.0.0");
    return headers;
  }
  HttpResult create(HttpClient& c, std::uint64_t length, const std::map<std::string, std::string>& meta,
                    const std::string& body = "", Headers extra = {}) {
    auto headers = tus(token_);
    headers.emplace("Upload-Length", std::to_string(length));
    headers.emplace("Upload-Metadata", metadata(meta));
    for (auto& [name, value] : extra) headers.emplace(name, value);
    return c.Post(kUploads, headers, body, kAppend);
  }
  // The upload's path, from the Location of a 201.
  std::string created(HttpClient& c, std::uint64_t length, const std::map<std::string, std::string>& meta) {
    auto r = create(c, length, meta);
    EXPECT_TRUE(r && r->status == 201) << (r ? r->body : to_string(r.error()));
    const auto location = r ? r->get_header_value("Location") : std::string();
    EXPECT_EQ(location.rfind(svc_.origin() + kUploads + "/", 0), 0u) << location;
    return location.substr(std::min(location.size(), svc_.origin().size()));
  }
  HttpResult patch(HttpClient& c, const std::string& path, std::uint64_t offset, const std::string& bytes,
                   Headers extra = {}, const std::string& type = kAppend) {
    auto headers = tus(token_);
    headers.emplace("Upload-Offset", std::to_string(offset));
    for (auto& [name, value] : extra) headers.emplace(name, value);
    return c.Patch(path, headers, bytes, type);
  }
  // The head of a PATCH at `offset` whose body has `length` bytes, for a raw client.
  std::string patch_head(const std::string& path, std::uint64_t offset, std::uint64_t length) const {
    return "PATCH " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token_ +
           "\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: " + std::to_string(offset) + "\r\nContent-Type: " + kAppend +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  std::optional<std::uint64_t> offset_of(HttpClient& c, const std::string& path) {
    auto r = c.Head(path, tus(token_));
    if (!r || r->status != 200) return std::nullopt;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    return std::stoull(r->get_header_value("Upload-Offset"));
  }
  json item(const std::string& uid) { return body_of(c_->Get("/api/redar/files/" + uid, bearer(token_))); }
  std::string content_of(const std::string& uid) {
    auto url = item(uid)["downloadUrl"].get<std::string>();
    auto r = c_->Get(url.substr(svc_.origin().size()));
    EXPECT_TRUE(r && r->status == 200);
    return r ? r->body : std::string();
  }
  std::int64_t used() { return body_of(list(*c_, token_))["storage"]["used"].get<std::int64_t>(); }

  // Sends `bytes` in `pieces` PATCHes (the first ones with checksums) and returns the last answer.
  HttpResult send_all(HttpClient& c, const std::string& path, const std::string& bytes, int pieces) {
    const std::size_t step = bytes.size() / static_cast<std::size_t>(pieces) + 1;
    std::optional<HttpResult> last;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      const auto piece = bytes.substr(at, step);
      Headers extra;
      if (at == 0) extra.emplace("Upload-Checksum", checksum("sha1", piece));
      if (at == step) extra.emplace("Upload-Checksum", checksum("sha256", piece));
      last.emplace(patch(c, path, at, piece, extra));
      if (!*last || (*last)->status != 204) return *last;
      EXPECT_EQ((*last)->get_header_value("Upload-Offset"), std::to_string(at + piece.size()));
      EXPECT_EQ((*last)->get_header_value("Tus-Resumable"), "1.0.0");
    }
    return *last;
  }

  // An instance that knows the leases of its previous run after a restart: on SQLite the fixture's,
  // on PostgreSQL + S3 another one with a data directory of its own (which keeps its name), its
  // uploads' Location on the fixture's origin.
  ServiceProcess& restartable() {
    if (!svc_.remote()) return svc_;
    named_dir_ = std::filesystem::temp_directory_path() / ("redar-named-" + content::new_object_id());
    named_ = std::make_unique<ServiceProcess>(
        svc_, std::vector<std::string>{"--data-dir", named_dir_.string(), "--public-origin", svc_.origin()});
    return *named_;
  }
  void TearDown() override {
    named_.reset();
    if (!named_dir_.empty()) std::filesystem::remove_all(named_dir_);
  }

  ServiceProcess svc_;
  std::string token_;
  std::unique_ptr<HttpClient> c_;
  std::filesystem::path named_dir_;
  std::unique_ptr<ServiceProcess> named_;
};

TEST_F(HttpTus, OptionsNamesTheProtocolWithoutAToken) {
  auto r = c_->Options(kUploads);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("Tus-Version"), "1.0.0");
  EXPECT_EQ(r->get_header_value("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(r->get_header_value("Tus-Extension"), "creation,creation-with-upload,termination,expiration,checksum");
  EXPECT_EQ(r->get_header_value("Tus-Max-Size"), std::to_string(2LL * 1024 * 1024 * 1024));
  EXPECT_EQ(r->get_header_value("Tus-Checksum-Algorithm"), "sha1,sha256");
}

TEST_F(HttpTus, AnUploadInSeveralPatchesBecomesTheFile) {
  const auto bytes = random_bytes(300'000, 11);
  const auto folder = body_of(create_folder(*c_, token_, "D"))["uid"].get<std::string>();
  const auto path =
      created(*c_, bytes.size(), {{"filename", "big.bin"}, {"parentId", folder}, {"filetype", "image/png"}});
  EXPECT_EQ(offset_of(*c_, path), 0u);
  EXPECT_EQ(used(), 0);  // held, not used

  auto last = send_all(*c_, path, bytes, 4);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->status, 204) << last->body;
  const auto uid = last->get_header_value("Redar-Item");
  ASSERT_FALSE(uid.empty());
  EXPECT_FALSE(last->get_header_value("Upload-Expires").empty());

  const auto file = item(uid);
  EXPECT_EQ(file["name"], "big.bin");
  EXPECT_EQ(file["parentId"], folder);
  EXPECT_EQ(file["mimeType"], "image/png");
  EXPECT_EQ(file["size"], bytes.size());
  EXPECT_EQ(file["contentHash"], sha256_hex(bytes));
  EXPECT_TRUE(content_of(uid) == bytes);
  EXPECT_EQ(used(), static_cast<std::int64_t>(bytes.size()));

  // A later HEAD names the file, so a client that lost the last answer finds it.
  auto head = c_->Head(path, tus(token_));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Redar-Item"), uid);
  EXPECT_EQ(head->get_header_value("Upload-Offset"), std::to_string(bytes.size()));
  EXPECT_EQ(head->get_header_value("Upload-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(staged(svc_), 0u);  // the staging went with the finish
}

TEST_F(HttpTus, RefusalsKeepNothingAndNameTheirCode) {
  const auto other = svc_.add_user("b@x.test", 1'000'000);
  const auto bytes = random_bytes(20'000, 12);
  const auto path = created(*c_, bytes.size(), {{"filename", "f.bin"}});
  ASSERT_EQ(patch(*c_, path, 0, bytes.substr(0, 5000))->status, 204);
  const auto taken = body_of(upload(*c_, token_, "taken.txt", "x"));
  const auto stale = std::to_string(taken["version"].get<std::int64_t>() + 1);
  const auto piece = bytes.substr(5000, 5000);
  const auto unknown = std::string(kUploads) + "/" + std::string(32, 'a');

  struct Case {
    const char* what;
    std::function<HttpResult()> send;
    int status;
    const char* code;  // null: not checked
  };
  const std::vector<Case> cases = {
      {"another offset", [&] { return patch(*c_, path, 4000, piece); }, 409, "conflict"},
      {"an offset ahead", [&] { return patch(*c_, path, 6000, piece); }, 409, "conflict"},
      {"a wrong sha1",
       [&] {
         return patch(*c_, path, 5000, piece, {{"Upload-Checksum", checksum("sha1", "x")}});
       },
       460, nullptr},
      {"a wrong sha256",
       [&] {
         return patch(*c_, path, 5000, piece, {{"Upload-Checksum", checksum("sha256", "x")}});
       },
       460, nullptr},
      {"another algorithm",
       [&] {
         return patch(*c_, path, 5000, piece, {{"Upload-Checksum", "md5 AAAA"}});
       },
       400, "bad_request"},
      {"another media type", [&] { return patch(*c_, path, 5000, piece, {}, "application/octet-stream"); }, 415,
       nullptr},
      {"another protocol version",
       [&] {
         auto headers = bearer(token_);
         headers.emplace("Tus-Resumable", "0.2.2");
         headers.emplace("Upload-Offset", "5000");
         return c_->Patch(path, headers, piece, kAppend);
       },
       412, nullptr},
      {"another user's upload",
       [&] {
         auto headers = tus(other);
         headers.emplace("Upload-Offset", "5000");
         return c_->Patch(path, headers, piece, kAppend);
       },
       404, "not_found"},
      {"an unknown upload", [&] { return patch(*c_, unknown, 5000, piece); }, 404, "not_found"},
      {"past the length", [&] { return patch(*c_, path, 5000, bytes.substr(5000) + "more"); }, 400, "bad_request"},
      {"a name taken at the start",
       [&] {
         return create(*c_, 10, {{"filename", "taken.txt"}});
       },
       409, "name_taken"},
      {"a missing folder",
       [&] {
         return create(*c_, 10, {{"filename", "n.txt"}, {"parentId", "nope"}});
       },
       404, "not_found"},
      {"a stale ifMatch",
       [&] {
         return create(*c_, 10, {{"filename", "t"}, {"replace", taken["uid"]}, {"ifMatch", stale}});
       },
       412, "version_mismatch"},
      {"no filename",
       [&] {
         return create(*c_, 10, {{"filetype", "text/plain"}});
       },
       400, "bad_request"},
      {"a bad name",
       [&] {
         return create(*c_, 10, {{"filename", ".."}});
       },
       400, "invalid_name"},
      {"over the largest upload",
       [&] {
         return create(*c_, 3LL << 30, {{"filename", "huge"}});
       },
       413, "too_large"},
      // 1000000 of quota: 20000 held by the open upload and 1 stored, so 979999 more do not fit.
      {"over the quota with the other upload's hold",
       [&] {
         return create(*c_, 979'999 + 1, {{"filename", "q"}});
       },
       413, "quota"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.send();
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(r->get_header_value("Tus-Resumable"), "1.0.0");
    if (c.code) {
      EXPECT_EQ(json::parse(r->body)["code"], c.code) << r->body;
    }
    if (c.status == 412 && !c.code) {
      EXPECT_EQ(r->get_header_value("Tus-Version"), "1.0.0");
    }
    EXPECT_EQ(offset_of(*c_, path), 5000u);
  }
  // What just fits is taken: the refusal above was the hold's.
  EXPECT_EQ(create(*c_, 979'999, {{"filename", "q"}})->status, 201);
  // And the refused bytes were never kept: the rest at 5000 makes exactly the content.
  auto last = patch(*c_, path, 5000, bytes.substr(5000), {{"Upload-Checksum", checksum("sha256", bytes.substr(5000))}});
  ASSERT_EQ(last->status, 204) << last->body;
  EXPECT_EQ(item(last->get_header_value("Redar-Item"))["contentHash"], sha256_hex(bytes));
}

TEST_F(HttpTus, CreationWithUploadTakesTheFirstBytes) {
  const auto bytes = random_bytes(50'000, 13);
  struct Case {
    const char* what;
    std::string length;
    std::string first;
    bool finished;
  };
  const std::vector<Case> cases = {
      {"the whole file", std::to_string(bytes.size()), bytes, true},
      {"a part of it", std::to_string(bytes.size()), bytes.substr(0, 20'000), false},
      {"an empty file", "0", "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = create(*c_, std::stoull(c.length), {{"filename", "f" + std::to_string(n++)}}, c.first);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    EXPECT_EQ(r->get_header_value("Upload-Offset"), std::to_string(c.first.size()));
    EXPECT_EQ(r->has_header("Redar-Item"), c.finished);
    const auto path = r->get_header_value("Location").substr(svc_.origin().size());
    auto uid = r->get_header_value("Redar-Item");
    if (!c.finished) {
      auto last = patch(*c_, path, c.first.size(), bytes.substr(c.first.size()));
      ASSERT_EQ(last->status, 204);
      uid = last->get_header_value("Redar-Item");
    }
    const std::string expected = c.length == "0" ? "" : bytes;
    EXPECT_EQ(item(uid)["contentHash"], sha256_hex(expected));
    EXPECT_TRUE(content_of(uid) == expected);
  }
  // A first body of another media type is refused, and no upload is made.
  auto headers = tus(token_);
  headers.emplace("Upload-Length", "3");
  headers.emplace("Upload-Metadata", metadata({{"filename", "typed"}}));
  EXPECT_EQ(c_->Post(kUploads, headers, "abc", "text/plain")->status, 415);
  // So is a first body past the length, or with a checksum of another algorithm.
  EXPECT_EQ(create(*c_, 2, {{"filename", "long"}}, "abc")->status, 400);
  EXPECT_EQ(create(*c_, 850'000, {{"filename", "md5"}}, "abc", {{"Upload-Checksum", "md5 AAAA"}})->status, 400);
  EXPECT_EQ(staged(svc_), 0u);
  // Their holds went with them: the whole room left (1000000 less 100000 stored) takes one upload.
  EXPECT_EQ(create(*c_, 900'000, {{"filename", "all"}})->status, 201);
  EXPECT_EQ(names_of(body_of(list(*c_, token_))), (std::vector<std::string>{"f0", "f1", "f2"}));
}

TEST_F(HttpTus, TheLastPatchRetriedIsNotAppliedTwice) {
  const auto bytes = random_bytes(30'000, 14);
  const auto path = created(*c_, bytes.size(), {{"filename", "once.bin"}});
  ASSERT_EQ(patch(*c_, path, 0, bytes.substr(0, 10'000))->status, 204);
  auto last = patch(*c_, path, 10'000, bytes.substr(10'000));
  ASSERT_EQ(last->status, 204);
  const auto uid = last->get_header_value("Redar-Item");
  // The same PATCH again, as after a lost answer: refused, nothing added.
  EXPECT_EQ(patch(*c_, path, 10'000, bytes.substr(10'000))->status, 409);
  // At the end with nothing to send: the same file.
  auto again = patch(*c_, path, bytes.size(), "");
  ASSERT_EQ(again->status, 204);
  EXPECT_EQ(again->get_header_value("Redar-Item"), uid);
  EXPECT_EQ(names_of(body_of(list(*c_, token_))), std::vector<std::string>{"once.bin"});
  EXPECT_EQ(used(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(item(uid)["version"], 1);
}

TEST_F(HttpTus, DeleteEndsTheUploadAndGivesBackItsHold) {
  const auto path = created(*c_, 800'000, {{"filename", "gone.bin"}});
  ASSERT_EQ(patch(*c_, path, 0, random_bytes(10'000, 15))->status, 204);
  EXPECT_GT(staged(svc_), 0u);
  EXPECT_EQ(create(*c_, 300'000, {{"filename", "more"}})->status, 413);
  // A multipart upload is held back by the open upload's hold as well.
  EXPECT_EQ(upload(*c_, token_, "form.bin", random_bytes(300'000, 16))->status, 413);
  auto r = c_->Delete(path, tus(token_));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(c_->Head(path, tus(token_))->status, 404);
  EXPECT_EQ(patch(*c_, path, 10'000, "x")->status, 404);
  EXPECT_EQ(staged(svc_), 0u);
  EXPECT_EQ(create(*c_, 300'000, {{"filename", "more"}})->status, 201);
  EXPECT_TRUE(names_of(body_of(list(*c_, token_))).empty());
}

TEST_F(HttpTus, ReplaceMakesTheFilesNewContent) {
  const auto file = body_of(upload(*c_, token_, "doc.txt", "old content", std::nullopt, "text/plain"));
  const auto uid = file["uid"].get<std::string>();
  const auto bytes = random_bytes(40'000, 17);
  const auto path = created(
      *c_, bytes.size(),
      {{"filename", "doc.txt"}, {"replace", uid}, {"ifMatch", std::to_string(file["version"].get<std::int64_t>())}});
  auto last = send_all(*c_, path, bytes, 2);
  ASSERT_EQ(last->status, 204) << last->body;
  EXPECT_EQ(last->get_header_value("Redar-Item"), uid);
  const auto after = item(uid);
  EXPECT_GT(after["version"].get<std::int64_t>(), file["version"].get<std::int64_t>());
  EXPECT_EQ(after["mimeType"], "text/plain");  // kept: the upload named none
  EXPECT_EQ(after["contentHash"], sha256_hex(bytes));
  EXPECT_TRUE(content_of(uid) == bytes);
  EXPECT_EQ(used(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(svc_.stored_objects(), 1u);  // the old content is gone

  // A replace whose file changed before the last byte ends with the file's current state.
  const auto path2 = created(
      *c_, 5,
      {{"filename", "doc.txt"}, {"replace", uid}, {"ifMatch", std::to_string(after["version"].get<std::int64_t>())}});
  ASSERT_EQ(put_json(*c_, token_, uid, {{"isFavorite", true}})->status, 200);
  auto refused = patch(*c_, path2, 0, "12345");
  ASSERT_EQ(refused->status, 412) << refused->body;
  EXPECT_EQ(json::parse(refused->body)["code"], "version_mismatch");
  EXPECT_TRUE(content_of(uid) == bytes);
  EXPECT_EQ(c_->Head(path2, tus(token_))->status, 404);
  EXPECT_EQ(svc_.stored_objects(), 1u);
}

// The service stopped between an upload's last byte and its record: the store holds every byte
// and the row is not finished (made here by appending the last bytes through the store itself).
// The client's next HEAD, or its PATCH at the end with nothing more, records the file, once.
TEST_F(HttpTus, AnUploadWhoseLastByteWasNotRecordedIsRecordedOnTheNextRequest) {
  std::unique_ptr<content::ResumableStore> store;
  if (auto* remote = svc_.remote_storage())
    store = std::make_unique<content::S3ResumableStore>(remote->content().client(), remote->content().location());
  else
    store = std::make_unique<content::LocalResumableStore>(svc_.dir());
  struct Case {
    const char* what;
    std::function<HttpResult(const std::string& path, std::uint64_t length)> ask;
    int status;
  };
  const std::vector<Case> cases = {
      {"a HEAD", [&](const std::string& path, std::uint64_t) { return c_->Head(path, tus(token_)); }, 200},
      {"a PATCH at the end",
       [&](const std::string& path, std::uint64_t length) { return patch(*c_, path, length, ""); }, 204},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = random_bytes(30'000, 30 + n);
    const auto name = "late" + std::to_string(n++) + ".bin";
    const auto path = created(*c_, bytes.size(), {{"filename", name}});
    ASSERT_EQ(patch(*c_, path, 0, bytes.substr(0, 10'000))->status, 204);
    {
      auto append = store->append(path.substr(path.rfind('/') + 1), 10'000);
      append->write(bytes.data() + 10'000, bytes.size() - 10'000);
      append->commit();
    }
    auto r = c.ask(path, bytes.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    const auto uid = r->get_header_value("Redar-Item");
    ASSERT_FALSE(uid.empty());
    EXPECT_EQ(r->get_header_value("Upload-Offset"), std::to_string(bytes.size()));
    EXPECT_TRUE(content_of(uid) == bytes);
    EXPECT_EQ(c_->Head(path, tus(token_))->get_header_value("Redar-Item"), uid);  // the same, not another
  }
  EXPECT_EQ(names_of(body_of(list(*c_, token_))), (std::vector<std::string>{"late0.bin", "late1.bin"}));
}

TEST_F(HttpTus, AcknowledgedBytesSurviveAKill) {
  const auto bytes = random_bytes(200'000, 18);
  const auto path = created(*c_, bytes.size(), {{"filename", "kept.bin"}});
  ASSERT_EQ(patch(*c_, path, 0, bytes.substr(0, 120'000))->status, 204);
  svc_.kill_hard();
  svc_.start();
  c_ = std::make_unique<HttpClient>(svc_.client());
  EXPECT_EQ(offset_of(*c_, path), 120'000u);
  auto last = patch(*c_, path, 120'000, bytes.substr(120'000));
  ASSERT_EQ(last->status, 204) << last->body;
  EXPECT_TRUE(content_of(last->get_header_value("Redar-Item")) == bytes);
}

// A PATCH without a checksum is made durable as it comes: a kill in its middle loses only its last
// bytes. More than a checkpoint of the local disk (16 MiB) and two parts on S3 (8 MiB) arrive first.
TEST_F(HttpTus, ALongPatchKeepsWhatArrivedAcrossAKill) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const auto bytes = random_bytes(40 * kMiB, 21);
  const std::size_t sent = 24 * kMiB;
  const std::uint64_t kept_at_least = 16 * kMiB;
  ASSERT_EQ(svc_.command("set-quota", {"--email", "a@x.test", "--quota", std::to_string(bytes.size())}), 0);
  auto& writing = restartable();
  const auto path = created(*c_, bytes.size(), {{"filename", "long.bin"}});
  RawClient writer(writing.port());
  ASSERT_TRUE(writer.send(patch_head(path, 0, bytes.size()) + bytes.substr(0, sent)));
  // The bytes are made durable behind the writes: the kill comes once HEAD names them.
  std::uint64_t before = 0;
  for (int i = 0; i < 1000 && before < kept_at_least; ++i) {
    before = offset_of(*c_, path).value_or(0);
    if (before < kept_at_least) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(before, kept_at_least);
  writing.kill_hard();
  writing.start();
  c_ = std::make_unique<HttpClient>(svc_.client());
  auto client = writing.client();
  const auto offset = offset_of(client, path);
  ASSERT_TRUE(offset);
  EXPECT_GE(*offset, before);
  EXPECT_LE(*offset, sent);
  auto last = patch(client, path, *offset, bytes.substr(*offset));
  ASSERT_EQ(last->status, 204) << last->body;
  EXPECT_TRUE(content_of(last->get_header_value("Redar-Item")) == bytes);
}

// A PATCH while another request writes the upload (through this instance or, on PostgreSQL + S3,
// another) is refused at its head, with Retry-After, and its body is not read: the connection ends,
// so a client sending it anyway is cut off rather than sending it for nothing.
TEST_F(HttpTus, APatchRefusedWhileAnotherWritesIsAnsweredBeforeItsBody) {
  std::unique_ptr<ServiceProcess> second;
  if (svc_.remote()) second = std::make_unique<ServiceProcess>(svc_, std::vector<std::string>{});
  ServiceProcess& other = second ? *second : svc_;
  constexpr std::size_t kLength = 64 * 1024 * 1024;
  ASSERT_EQ(svc_.command("set-quota", {"--email", "a@x.test", "--quota", std::to_string(kLength)}), 0);
  const auto path = created(*c_, kLength, {{"filename", "busy.bin"}});
  RawClient first(svc_.port());
  ASSERT_TRUE(first.send(patch_head(path, 0, kLength) + std::string(100'000, 'a')));
  std::this_thread::sleep_for(300ms);  // its head taken, the first holds the upload

  RawClient refused(other.port());
  ASSERT_TRUE(refused.send(patch_head(path, 0, kLength)));  // the head alone
  const auto answer = refused.answer();
  EXPECT_EQ(answer.status, 409) << answer.head;
  EXPECT_NE(answer.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer.head;
  EXPECT_FALSE(refused.send(std::string(32 * 1024 * 1024, 'b')));
  EXPECT_EQ(offset_of(*c_, path), 0u);
}

// A PATCH whose client went quiet mid-body lets its lease run out while it still holds what it
// wrote: a DELETE then is told to come back (409, Retry-After) with the upload whole, never
// answered 500 with the upload half gone, and once the writer has ended it ends the upload.
TEST_F(HttpTus, ADeleteWhileAQuietPatchStillHoldsTheUploadIsAskedToComeBack) {
  if (svc_.remote()) GTEST_SKIP() << "one instance's own writer";
  const auto path = created(*c_, 800'000, {{"filename", "quiet.bin"}});
  auto quiet = std::make_unique<RawClient>(svc_.port());
  ASSERT_TRUE(quiet->send(patch_head(path, 0, 800'000) + std::string(10'000, 'q')));
  std::this_thread::sleep_for(2500ms);  // past the lease, the body not ended

  auto r = c_->Delete(path, tus(token_));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409) << r->body;
  EXPECT_EQ(r->get_header_value("Retry-After"), "1");
  EXPECT_EQ(c_->Head(path, tus(token_))->status, 200);

  quiet.reset();  // the writer ends with its client
  std::this_thread::sleep_for(300ms);
  r = c_->Delete(path, tus(token_));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204) << r->body;
  EXPECT_EQ(c_->Head(path, tus(token_))->status, 404);
  EXPECT_EQ(staged(svc_), 0u);
}

// On PostgreSQL + S3 an instance with a data directory keeps its name there: started again after a
// kill in the middle of a PATCH, it knows the upload's lease as its own and takes the resumed PATCH
// at once (another name would be refused until the dead one's lease ran out). Two instances never
// share one data directory.
TEST_F(HttpTus, AnInstanceRestartedOnItsDataDirectoryResumesAtOnce) {
  if (!svc_.remote())
    GTEST_SKIP() << "on SQLite one instance serves a data directory and frees every lease at its start";
  auto& named = restartable();
  const auto bytes = random_bytes(300'000, 22);
  const auto path = created(*c_, bytes.size(), {{"filename", "named.bin"}});
  {
    RawClient writer(named.port());
    ASSERT_TRUE(writer.send(patch_head(path, 0, bytes.size()) + bytes.substr(0, 100'000)));
    std::this_thread::sleep_for(300ms);  // its head taken, the writer holds the lease
    named.kill_hard();
  }
  named.start();
  auto client = named.client();
  const auto offset = offset_of(client, path);
  ASSERT_TRUE(offset);
  auto last = patch(client, path, *offset, bytes.substr(*offset));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 204) << last->body;
  EXPECT_THROW(ServiceProcess(svc_, {"--data-dir", named_dir_.string()}), std::runtime_error);
}

// Two PATCHes of one upload at the same offset at once, one through each instance (one instance
// twice on SQLite): one is taken, the other refused, and the content is exactly the upload's.
TEST_F(HttpTus, TwoPatchesOfOneUploadAtOnceDoNotInterleave) {
  std::unique_ptr<ServiceProcess> second;
  if (svc_.remote()) second = std::make_unique<ServiceProcess>(svc_, std::vector<std::string>{});
  ServiceProcess& other = second ? *second : svc_;
  const auto bytes = random_bytes(400'000, 19);
  const auto path = created(*c_, bytes.size(), {{"filename", "both.bin"}});
  const auto half = bytes.substr(0, 200'000);

  // The first sends its head and part of its body, then stops for a while.
  RawClient slow(svc_.port());
  ASSERT_TRUE(slow.send(patch_head(path, 0, half.size()) + half.substr(0, 100'000)));
  std::this_thread::sleep_for(300ms);
  auto fast_client = other.client();
  auto fast = patch(fast_client, path, 0, half);
  ASSERT_TRUE(fast);
  slow.send(half.substr(100'000));  // refused at its head, the connection may be closed by now
  const auto answer = slow.answer();
  // One of the two was taken, whichever came first; the other was refused.
  std::vector<int> statuses{answer.status, fast->status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{204, 409})) << answer.head << "\n" << fast->body;

  EXPECT_EQ(offset_of(fast_client, path), half.size());
  auto last = patch(fast_client, path, half.size(), bytes.substr(half.size()));
  ASSERT_EQ(last->status, 204) << last->body;
  EXPECT_TRUE(content_of(last->get_header_value("Redar-Item")) == bytes);
}

class HttpTusExpiry : public HttpTus {
 protected:
  HttpTusExpiry() : HttpTus({"--upload-expiry", "4"}) {}
};

// An upload expires 4 s after its last bytes: gone at once for its owner, then removed by gc with its
// staging and hold; gc keeps a live upload whose parts look idle.
TEST_F(HttpTusExpiry, GcRemovesAnExpiredUploadAndKeepsALiveOne) {
  const auto live_bytes = random_bytes(9 * 1024 * 1024, 20);  // more than one S3 part
  // The quota for both uploads' holds.
  ASSERT_EQ(svc_.command("set-quota", {"--email", "a@x.test", "--quota", std::to_string(20 * 1024 * 1024)}), 0);
  const auto expired = created(*c_, 15 * 1024 * 1024 - live_bytes.size(), {{"filename", "old.bin"}});
  const auto live = created(*c_, live_bytes.size(), {{"filename", "live.bin"}});
  ASSERT_EQ(patch(*c_, expired, 0, random_bytes(10'000, 21))->status, 204);
  ASSERT_EQ(patch(*c_, live, 0, live_bytes.substr(0, 8'500'000))->status, 204);
  std::this_thread::sleep_for(2200ms);
  ASSERT_EQ(patch(*c_, live, 8'500'000, live_bytes.substr(8'500'000, 1000))->status, 204);
  std::this_thread::sleep_for(2200ms);  // the first is past its expiry, the second not

  EXPECT_EQ(c_->Head(expired, tus(token_))->status, 404);
  const auto before = staged(svc_);
  std::string out;
  ASSERT_EQ(svc_.command("gc", {"--grace", "1"}, "", &out), 0) << out;
  EXPECT_NE(out.find("removed 1 expired resumable upload(s)"), std::string::npos) << out;
  EXPECT_LT(staged(svc_), before);
  EXPECT_GT(staged(svc_), 0u);  // the live one's
  EXPECT_EQ(c_->Head(expired, tus(token_))->status, 404);
  EXPECT_EQ(patch(*c_, expired, 10'000, "x")->status, 404);
  // Its hold went with it: the room it held takes a new upload.
  EXPECT_EQ(create(*c_, 20 * 1024 * 1024 - live_bytes.size(), {{"filename", "new.bin"}})->status, 201);

  EXPECT_EQ(offset_of(*c_, live), 8'501'000u);
  auto last = patch(*c_, live, 8'501'000, live_bytes.substr(8'501'000));
  ASSERT_EQ(last->status, 204) << last->body;
  EXPECT_TRUE(content_of(last->get_header_value("Redar-Item")) == live_bytes);
}

}  // namespace
}  // namespace redar::testing
