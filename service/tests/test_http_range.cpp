// Downloads answer a single byte range: 206 with Content-Range and exactly those bytes, 416 with
// the file's size for a range outside it; several ranges, another unit or a malformed header get
// the whole file. Every download answer says Accept-Ranges: bytes and an ETag of its content, and a
// range with If-Range holds only for that content. A file not in memory is read
// from the disk on the service's workers, the same bytes; a file that shrinks under its answer ends
// the connection short of the promised length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// A client resuming a download sends If-Range with the ETag it had: the rest comes only while the
// content is the same; after the content was replaced, the whole new file comes instead of its tail.
TEST(HttpRange, IfRangeResumesOnlyTheSameContent) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const auto old_bytes = random_bytes(50000, 3), new_bytes = random_bytes(60000, 4);
  auto item = body_of(upload(c, token, "r.bin", old_bytes));
  const auto uid = item.at("uid").get<std::string>();
  auto link = [&] {
    auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
    return url.substr(svc.origin().size());
  };
  auto first = c.Get(link());
  ASSERT_EQ(first->status, 200);
  const auto tag = first->get_header_value("ETag");
  EXPECT_EQ(tag, '"' + item.at("contentHash").get<std::string>() + '"');

  struct Case {
    std::string if_range;
    int status;
  };
  for (const Case& k : {Case{tag, 206}, Case{"\"something else\"", 200}, Case{"W/" + tag, 200},
                        Case{"Sat, 02 Jan 2027 10:00:00 GMT", 200}}) {
    SCOPED_TRACE(k.if_range);
    auto r = c.Get(link(), Headers{{"Range", "bytes=1000-"}, {"If-Range", k.if_range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->body, k.status == 206 ? old_bytes.substr(1000) : old_bytes);
  }

  auto replaced = c.Put("/api/redar/files/" + uid + "/content", bearer(token), new_bytes, "application/octet-stream");
  ASSERT_EQ(replaced->status, 200);
  auto resumed = c.Get(link(), Headers{{"Range", "bytes=1000-"}, {"If-Range", tag}});
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, 200);
  EXPECT_EQ(resumed->body, new_bytes);
  EXPECT_NE(resumed->get_header_value("ETag"), tag);
}

// The one content file of a fresh service.
std::filesystem::path only_content(const ServiceProcess& svc) {
  std::vector<std::filesystem::path> contents;
  for (const auto& entry : std::filesystem::directory_iterator(svc.dir() / "content"))
    if (entry.is_regular_file()) contents.push_back(entry.path());
  EXPECT_EQ(contents.size(), 1u);
  return contents.empty() ? std::filesystem::path() : contents[0];
}

// Drops the file's pages from memory; false when some stay (the file system keeps them).
bool evict(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return false;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  const bool read = ::mincore(map, size, resident.data()) == 0;
  ::munmap(map, size);
  return read && std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
}

TEST(HttpRange, AFileNotInMemoryIsReadFromTheDiskWholeAndInRanges) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const auto bytes = random_bytes(1 << 20, 3);
  auto uid = body_of(upload(c, token, "cold.bin", bytes)).at("uid").get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  const auto path = url.substr(svc.origin().size());
  const auto file = only_content(svc);

  if (!evict(file)) GTEST_SKIP() << "this file system keeps the file's pages in memory";
  auto part = c.Get(path, Headers{{"Range", "bytes=1000-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, bytes.substr(1000));
  ASSERT_TRUE(evict(file));
  auto whole = c.Get(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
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
  std::filesystem::resize_file(only_content(svc), 0);

  // The head promised the whole length: what was already on its way arrives, then the close.
  const auto got = reader.bytes_until_closed(std::chrono::seconds(10));
  EXPECT_GE(got, 0) << "the connection stayed open";
  EXPECT_LT(got, static_cast<std::int64_t>(kSize));
  // The service goes on serving.
  EXPECT_EQ(list(c, token)->status, 200);
}

}  // namespace
}  // namespace redar::testing
