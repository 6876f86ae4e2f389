// Content both ways: uploads in one request and in resumable parts (cut and resumed), files that
// change while they are sent, and downloads checked against the expected content.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "drive_fixture.hpp"
#include "loopback_relay.hpp"

namespace redar::sync::remote::testing {
namespace {

namespace fs = std::filesystem;
using DriveTransfers = DriveTest;

std::string downloaded(DriveClient& client, const ItemRecord& record) {
  std::string bytes;
  client.download(record.item.uid, {record.item.version, record.item.hash, record.item.size},
                  [&](std::string_view part) {
                    bytes += part;
                    return true;
                  });
  return bytes;
}

void set_mtime(const fs::path& path, std::int64_t mtime_ns) {
  timespec times[2] = {{0, UTIME_OMIT}, {mtime_ns / 1'000'000'000, mtime_ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(DriveTransfers, UploadsOfEverySizeArriveWhole) {
  auto o = options();
  o.single_request_limit = 64 * 1024;  // small limits, so that parts and their edges stay cheap
  o.chunk_size = 32 * 1024;
  DriveClient small_parts(o, token);
  struct Case {
    const char* what;
    std::size_t size;
    const char* name;
  };
  const Case cases[] = {
      {"empty", 0, "empty"},
      {"one request", 1000, "small.bin"},
      {"at the limit", 64 * 1024, "limit.bin"},
      {"one part past the limit", 64 * 1024 + 1, "over.bin"},
      {"whole parts", 96 * 1024, "parts.bin"},
      {"a name a form cannot carry", 10, "a \"quoted\" 100% name"},
      {"an empty file with such a name", 0, "100%"},
  };
  auto folder = small_parts.create_folder(std::nullopt, Name::of("In"));
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto content = random_content(c.size, seed++);
    auto created = small_parts.upload_new(local_file("f", content), folder.item.uid, Name::of(c.name));
    EXPECT_EQ(created.record.item.name, c.name);
    ASSERT_TRUE(created.record.item.parent.has_value());
    EXPECT_EQ(*created.record.item.parent, folder.item.uid);
    EXPECT_EQ(created.hash, sha256_hex(content));
    EXPECT_EQ(created.record.item.hash, sha256_hex(content));
    EXPECT_EQ(created.record.item.size, c.size);
    EXPECT_EQ(downloaded(small_parts, created.record), content);

    const auto replacement = random_content(c.size + 7, seed++);
    auto replaced =
        small_parts.upload_content(local_file("g", replacement), created.record.item.uid, created.record.item.version);
    EXPECT_EQ(replaced.record.item.uid, created.record.item.uid);
    EXPECT_EQ(replaced.record.item.name, c.name);
    EXPECT_GT(replaced.record.item.version, created.record.item.version);
    EXPECT_EQ(replaced.record.item.hash, sha256_hex(replacement));
    EXPECT_EQ(downloaded(small_parts, replaced.record), replacement);
  }
  EXPECT_EQ(service.unfinished_uploads(), 0u);
}

TEST_F(DriveTransfers, AResumableUploadCutMidwayResumesWithFewBytesSentAgain) {
  const std::uint64_t size = 20u << 20;
  const auto content = random_content(size, 20);
  auto source = local_file("big.bin", content);
  redar::testing::LoopbackRelay relay(service.port());
  relay.cut_after(size / 2);
  auto o = options();
  o.origin = "http://127.0.0.1:" + std::to_string(relay.port());
  DriveClient through_relay(o, token);

  std::string url;
  std::uint64_t acknowledged = 0;
  UploadHooks hooks{[&](const std::string& created) { url = created; },
                    [&](std::uint64_t offset, std::uint64_t) { acknowledged = offset; }};
  expect_failure(Failure::offline, [&] { through_relay.upload_new(source, std::nullopt, Name::of("big.bin"), hooks); });
  ASSERT_TRUE(relay.has_cut());
  ASSERT_FALSE(url.empty());
  EXPECT_GT(acknowledged, 0u);
  EXPECT_LT(acknowledged, size);

  // The network stays down a moment: the caller tries again while the failure is a passing one.
  std::optional<UploadResult> resumed;
  for (int attempt = 1; !resumed && attempt <= 50; ++attempt) {
    try {
      resumed = through_relay.resume(url, source, hooks);
    } catch (const DriveError& e) {
      if (!is_transient(e.failure())) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(resumed.has_value());
  const auto& result = *resumed;
  EXPECT_EQ(result.record.item.name, "big.bin");
  EXPECT_EQ(result.record.item.hash, sha256_hex(content));
  EXPECT_EQ(result.hash, sha256_hex(content));
  // What was sent again is at most the part the cut lost, besides the requests' heads.
  EXPECT_LT(relay.sent_upstream(), size + o.chunk_size + 64 * 1024);
  EXPECT_EQ(listed_items().size(), 1u);

  // A finished upload resumed again gives the file it made, not another.
  auto again = client.resume(url, source);
  EXPECT_EQ(again.record.item.uid, result.record.item.uid);
  EXPECT_EQ(listed_items().size(), 1u);
  EXPECT_EQ(downloaded(client, result.record), content);
}

// Another request writing the upload (the PATCH of a killed client, whose lease the service keeps
// for 2 s past its last bytes) makes the service refuse a PATCH with 409 and Retry-After before
// reading its body, then close: the client waits as told, asks where the upload stands and goes on,
// rather than failing on the body it could not send.
TEST_F(DriveTransfers, AResumeWaitsWhileAnotherRequestStillHoldsTheUpload) {
  auto o = options();
  o.single_request_limit = 1u << 20;
  o.chunk_size = 8u << 20;  // past what loopback's socket buffers take, so an unread body is noticed
  redar::testing::LoopbackRelay relay(service.port());
  o.origin = "http://127.0.0.1:" + std::to_string(relay.port());
  DriveClient parts(o, token);
  const auto content = random_content(12u << 20, 31);
  const auto source = local_file("held.bin", content);
  struct Begun {
    std::string url;
  };
  std::string url;
  try {
    parts.upload_new(source, std::nullopt, Name::of("held.bin"),
                     {[](const std::string& created) { throw Begun{created}; }, {}});
  } catch (const Begun& begun) {
    url = begun.url;
  }
  ASSERT_FALSE(url.empty());

  // The other writer: a PATCH that sends its head and a few bytes, then stalls with the lease held.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string head = "PATCH " + url.substr(url.find("/api/")) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                           "\r\nTus-Resumable: 1.0.0\r\nContent-Type: application/offset+octet-stream\r\n"
                           "Upload-Offset: 0\r\nContent-Length: " +
                           std::to_string(content.size()) + "\r\n\r\n" + content.substr(0, 1000);
  ASSERT_EQ(::send(holder, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Then it is killed: the service sees its connection end, and the lease lapses 2 s later.
  std::thread killed([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(holder);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::optional<UploadResult> resumed;
  const auto sent_before = relay.sent_upstream();
  try {
    resumed = parts.resume(url, source);
  } catch (const DriveError& e) {
    ADD_FAILURE() << e.what();
  }
  killed.join();
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->record.item.name, "held.bin");
  EXPECT_EQ(resumed->record.item.hash, sha256_hex(content));
  EXPECT_EQ(downloaded(client, resumed->record), content);
  EXPECT_EQ(listed_items().size(), 1u);
  // A refused part was never sent: the PATCH waited for the service's word before its body.
  EXPECT_LT(relay.sent_upstream() - sent_before, content.size() + 16 * 1024);
}

TEST_F(DriveTransfers, AFileThatChangesWhileItIsSentAbortsAndUploadsNothing) {
  auto o = options();
  o.single_request_limit = 16 * 1024;
  o.chunk_size = 16 * 1024;
  DriveClient parts(o, token);
  const std::string content = random_content(64 * 1024, 3);
  auto existing = parts.upload_new(local_file("old", "old content"), std::nullopt, Name::of("kept.txt")).record;

  struct Case {
    const char* what;
    bool replace;  // new content for kept.txt, else a new file
    // Changes the file (at `path`, as `source` planned it) before the upload, or after its first part.
    std::function<void(const fs::path& path, UploadSource& source)> before;
    std::function<void(const fs::path& path)> midway;
  };
  auto append = [](const fs::path& path) { std::ofstream(path, std::ios::app) << "more"; };
  auto rewrite_keeping_time = [](const fs::path& path) {
    const auto before = stamp_of(path);
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(before.size - 10));
      f << "0123456789";
    }
    set_mtime(path, before.mtime_ns);  // as a careless tool leaves it: only the content tells
  };
  auto swap = [](const fs::path& path) {
    std::ofstream(path.string() + ".new", std::ios::binary) << std::string(64 * 1024, 'z');
    fs::rename(path.string() + ".new", path);
  };
  const Case cases[] = {
      {"appended before a small upload", false, [&](const fs::path& p, UploadSource&) { append(p); }, nullptr},
      {"a planned hash that is not the content", false,
       [&](const fs::path&, UploadSource& s) { s.hash = sha256_hex("another"); }, nullptr},
      {"another file in its place", true, [&](const fs::path& p, UploadSource&) { swap(p); }, nullptr},
      {"appended between parts", false, nullptr, append},
      {"rewritten between parts, its time kept", false, nullptr, rewrite_keeping_time},
      {"rewritten between parts of new content", true, nullptr, rewrite_keeping_time},
      {"replaced between parts", false, nullptr, swap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = local_file("moving.bin", content);
    if (c.before) {
      source.expected.size = 10;  // a small file as planned: one request
      std::ofstream(source.file, std::ios::binary | std::ios::trunc) << content.substr(0, 10);
      source.expected = stamp_of(source.file);
      source.hash = sha256_hex(content.substr(0, 10));
      c.before(source.file, source);
    }
    UploadHooks hooks;
    std::string url;
    hooks.created = [&](const std::string& created) { url = created; };
    bool changed = false;
    hooks.progress = [&](std::uint64_t, std::uint64_t) {
      if (c.midway && !changed) c.midway(source.file);
      changed = true;
    };
    expect_failure(Failure::changed_while_sending, [&] {
      if (c.replace)
        parts.upload_content(source, existing.item.uid, existing.item.version, hooks);
      else
        parts.upload_new(source, std::nullopt, Name::of("moving.bin"), hooks);
    });
    auto items = listed_items();
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(items.at(existing.item.uid).version, existing.item.version);
    EXPECT_EQ(items.at(existing.item.uid).hash, sha256_hex("old content"));
    EXPECT_EQ(service.unfinished_uploads(), 0u);
    // An upload that had begun is gone, not left holding its bytes and its room in the quota.
    if (!url.empty()) expect_failure(Failure::not_found, [&] { parts.resume(url, source); });
  }
}

TEST_F(DriveTransfers, ADownloadOfAnotherVersionOrContentIsRefusedBeforeAnyByte) {
  auto file = client.upload_new(local_file("a", "first"), std::nullopt, Name::of("a.txt")).record;
  auto now = client.upload_content(local_file("a", "second!"), file.item.uid, file.item.version).record;
  struct Case {
    const char* what;
    ExpectedContent expected;
    Failure failure;
  };
  const Case cases[] = {
      {"the old version", {file.item.version, file.item.hash, file.item.size}, Failure::precondition_failed},
      {"the version with another hash",
       {now.item.version, file.item.hash, now.item.size},
       Failure::precondition_failed},
      {"the version with another size", {now.item.version, now.item.hash, 3}, Failure::precondition_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    auto error = expect_failure(c.failure, [&] {
      client.download(file.item.uid, c.expected, [&](std::string_view b) {
        got += b;
        return true;
      });
    });
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(error.current().has_value());
    EXPECT_EQ(error.current()->item.version, now.item.version);
  }
  auto folder = client.create_folder(std::nullopt, Name::of("F"));
  expect_failure(Failure::name_refused, [&] {
    client.download(folder.item.uid, {folder.item.version, "", 0}, [](std::string_view) { return true; });
  });
  expect_failure(Failure::not_found, [&] {
    client.download(Uid("no-such-item"), {1, "", 0}, [](std::string_view) { return true; });
  });
}

// The service's content files are corrupted on its disk, so this runs with local storage only.
using DriveDownloadOnLocalDisk = DriveTest;

TEST_F(DriveDownloadOnLocalDisk, BytesThatDoNotMatchTheHashAreRefusedAndLeaveNothing) {
  const auto content = random_content(300 * 1024, 9);
  auto file = client.upload_new(local_file("c", content), std::nullopt, Name::of("c.bin")).record;
  const auto path = scratch / "target";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(client.download(file.item.uid, {file.item.version, file.item.hash, file.item.size}, fd), file.item.version);
  EXPECT_EQ(fs::file_size(path), content.size());

  std::vector<fs::path> stored;
  for (const auto& entry : fs::recursive_directory_iterator(service.dir() / "content"))
    if (entry.is_regular_file()) stored.push_back(entry.path());
  ASSERT_EQ(stored.size(), 1u);
  {
    std::fstream f(stored[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200 * 1024);
    f << "not the bytes that were uploaded";
  }
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  expect_failure(Failure::content_mismatch, [&] {
    client.download(file.item.uid, {file.item.version, file.item.hash, file.item.size}, fd);
  });
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
}

}  // namespace
}  // namespace redar::sync::remote::testing
