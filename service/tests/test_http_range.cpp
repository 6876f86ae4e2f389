// Downloads answer a single byte range: 206 with Content-Range and exactly those bytes, 416 with
// the file's size for a range outside it; several ranges, another unit or a malformed header get
// the whole file. Every download answer says Accept-Ranges: bytes. A file that shrinks under its
// answer ends the connection short of the promised length.
#include <gtest/gtest.h>

#include <filesystem>

#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

TEST(HttpRange, DownloadsAnswerOneByteRange) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const auto bytes = random_bytes(100000, 11);
  const std::size_t size = bytes.size();
  auto uid = body_of(upload(c, token, "r.bin", bytes)).at("uid").get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  const auto path = url.substr(svc.origin().size());

  struct Case {
    const char* range;
    int status;
    std::size_t first = 0, length = 0;  // 206: the part expected
  };
  const std::vector<Case> cases = {
      {"bytes=0-9", 206, 0, 10},
      {"bytes=99990-99999", 206, 99990, 10},
      {"bytes=500-", 206, 500, size - 500},      // open range
      {"bytes=-300", 206, size - 300, 300},      // suffix
      {"bytes=-200000", 206, 0, size},           // a suffix longer than the file: all of it
      {"bytes=99000-250000", 206, 99000, 1000},  // the end is cut to the file
      {" bytes=7-7", 206, 7, 1},
      {"bytes=100000-", 416},
      {"bytes=250000-260000", 416},
      {"bytes=-0", 416},
      {"bytes=9-5", 200},  // malformed: the whole file
      {"bytes=0-1,5-6", 200},
      {"items=0-5", 200},
      {"bytes=x-5", 200},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.range);
    auto r = c.Get(path, Headers{{"Range", k.range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
    if (k.status == 206) {
      EXPECT_EQ(r->body, bytes.substr(k.first, k.length));
      EXPECT_EQ(r->get_header_value("Content-Range"), "bytes " + std::to_string(k.first) + "-" +
                                                          std::to_string(k.first + k.length - 1) + "/" +
                                                          std::to_string(size));
    } else if (k.status == 416) {
      EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
      EXPECT_TRUE(body_of(r).contains("error"));
    } else {
      EXPECT_EQ(r->body, bytes);
      EXPECT_FALSE(r->has_header("Content-Range"));
    }
  }
  // Without a Range header: the whole file, and the offer of ranges.
  auto whole = c.Get(path);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
}

TEST(HttpRange, AFileThatShrinksUnderItsAnswerEndsTheConnection) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  constexpr std::size_t kSize = 8 << 20;
  auto uid = body_of(upload(c, token, "big.bin", random_bytes(kSize, 5))).at("uid").get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();

  // A reader with a small window: the answer is under way, most of the file not yet read, when the
  // file is cut to nothing.
  RawClient reader(svc.port(), "127.0.0.1", 4096);
  ASSERT_TRUE(reader.send("GET " + url.substr(svc.origin().size()) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(reader.readable(std::chrono::seconds(5)));
  std::vector<std::filesystem::path> contents;
  for (const auto& entry : std::filesystem::directory_iterator(svc.dir() / "content"))
    if (entry.is_regular_file()) contents.push_back(entry.path());
  ASSERT_EQ(contents.size(), 1u);
  std::filesystem::resize_file(contents[0], 0);

  // The head promised the whole length: what was already on its way arrives, then the close.
  const auto got = reader.bytes_until_closed(std::chrono::seconds(10));
  EXPECT_GE(got, 0) << "the connection stayed open";
  EXPECT_LT(got, static_cast<std::int64_t>(kSize));
  // The service goes on serving.
  EXPECT_EQ(list(c, token)->status, 200);
}

}  // namespace
}  // namespace redar::testing
