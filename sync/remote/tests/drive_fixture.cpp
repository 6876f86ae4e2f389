/*
 * Sets up what the drive tests share and gives them two independent views of the account. One view
 * walks the service's folder listings directly, the other pages through the change feed with a
 * DriveClient and applies the pages to a tree, so a test can hold one against the other. Local
 * files are written to a scratch folder and described by stamp and hash, as uploads need them. The
 * remaining helpers make repeatable content and turn thrown errors and items into readable test
 * failures.
 */
#include "drive_fixture.hpp"

#include <sys/stat.h>

#include <fstream>
#include <random>

#include "digest.hpp"

namespace redar::sync::remote::testing {

namespace fs = std::filesystem;

// The members are built in the order the class declares them, and that order is needed: the token
// comes from the running service, and options() asks the service for its origin before the client
// is made.
DriveTest::DriveTest()
    : token(service.add_user("ana@example.com")),
      scratch(fs::temp_directory_path() /
              ("redar-sync-remote-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()()))),
      client(options(), token) {
  fs::create_directories(scratch);
}

DriveTest::~DriveTest() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  fs::remove_all(scratch, ec);
}

ClientOptions DriveTest::options() const {
  ClientOptions o;
  o.origin = service.origin();
  o.connect_timeout = std::chrono::seconds(5);
  o.stall_timeout = std::chrono::seconds(20);
  return o;
}

LocalStamp DriveTest::stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path.string());
  // Device and inode identify the file; the time is in nanoseconds, so 5 s and 250 ns become
  // 5000000250.
  return LocalStamp{FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                    static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

UploadSource DriveTest::local_file(const std::string& name, const std::string& content) {
  const auto path = scratch / name;
  // The temporary stream is closed at the end of this statement, so the stamp below sees the full
  // size. A second call with the same name overwrites the file, and the earlier source's stamp may
  // no longer match it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return UploadSource{path, stamp_of(path), sha256_hex(content), "application/octet-stream"};
}

std::map<Uid, RemoteItem> DriveTest::listed_items() {
  std::map<Uid, RemoteItem> items;
  auto http = service.client();
  // The empty query lists the root; each folder found adds a query for its own children, until
  // none is left.
  std::vector<std::string> queries{""};
  while (!queries.empty()) {
    const auto query = queries.back();
    queries.pop_back();
    auto listing = redar::testing::list(http, token, query);
    if (!listing || listing->status != 200) throw std::runtime_error("a listing failed");
    const auto body = redar::testing::body_of(listing);
    for (const auto& json : body["files"]) {
      RemoteItem item{Uid(json["uid"].get<std::string>()),
                      std::nullopt,
                      json["name"],
                      Kind::file,
                      json["version"].get<std::uint64_t>(),
                      {},
                      0};
      if (!json["parentId"].is_null()) item.parent = Uid(json["parentId"].get<std::string>());
      if (json["type"] == "folder") {
        item.kind = Kind::folder;
        queries.push_back("?parentId=" + item.uid.str());
      } else {
        item.hash = json["contentHash"].get<std::string>();
        item.size = json["size"].get<std::uint64_t>();
      }
      items.emplace(item.uid, item);
    }
  }
  return items;
}

RemoteTree DriveTest::read_feed(DriveClient& reader, std::string* cursor, int limit) {
  RemoteTree tree;
  // No cursor means the start of the feed. At least one page is read before the loop ends, so the
  // cursor is set when it is handed out.
  std::optional<std::string> at;
  for (;;) {
    auto answer = reader.changes(at, limit);
    auto* page = std::get_if<ChangePage>(&answer);
    if (!page) throw std::runtime_error("a fresh feed expired");
    apply(*page, tree);
    at = page->cursor;
    if (!page->has_more) break;
  }
  if (cursor) *cursor = *at;
  return tree;
}

// A wrong failure is reported but the error is still returned, so the caller can go on checking
// it. Exceptions of other types pass through to the test.
DriveError expect_failure(Failure failure, const std::function<void()>& action) {
  try {
    action();
  } catch (const DriveError& e) {
    EXPECT_EQ(static_cast<int>(e.failure()), static_cast<int>(failure)) << e.what();
    return e;
  }
  ADD_FAILURE() << "no DriveError was thrown";
  return DriveError(Failure::other, "none");
}

std::string sha256_hex(const std::string& bytes) {
  return hex(sha256_raw(bytes));
}

std::string random_content(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const auto word = random();
    // Eight bytes come from each random word, lowest first, and the last word is cut short: a size
    // of 10 takes 8 bytes and then 2.
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
  }
  return out;
}

void expect_same_item(const RemoteItem& expected, const RemoteItem& actual) {
  EXPECT_EQ(expected.uid.str(), actual.uid.str());
  EXPECT_EQ(expected.parent ? expected.parent->str() : "(root)", actual.parent ? actual.parent->str() : "(root)")
      << expected.name;
  EXPECT_EQ(expected.name, actual.name);
  EXPECT_EQ(expected.kind, actual.kind) << expected.name;
  EXPECT_EQ(expected.version, actual.version) << expected.name;
  EXPECT_EQ(expected.hash, actual.hash) << expected.name;
  EXPECT_EQ(expected.size, actual.size) << expected.name;
}

}  // namespace redar::sync::remote::testing
