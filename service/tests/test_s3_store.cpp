// The S3 content store against Ceph's radosgw, started by the `backends` CTest fixture: uploads of
// sizes around the single-PUT/multipart boundary and the part boundaries, streamed in random-sized
// pieces and read back whole and in ranges; abandoned uploads; removal; paginated listings, also
// of keys XML must escape; the progress of uploads in flight; presigned links fetched with plain
// curl; clear errors.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends_env.hpp"
#include "store/content/s3.hpp"

namespace redar::content {
namespace {

namespace fs = std::filesystem;

// Drives S3Store, the Upload objects it hands out and the S3Client beneath it against a live
// server, checking results through reads, object listings and the list of uploads in progress. The
// fixture loads the connection settings once for the suite and gives each test a fresh prefix, so
// a test can expect its listing to be empty once it has removed what it made. Data goes in through
// begin_upload, write and commit, and comes back through callbacks that collect the chunks. Some
// tests drop to the client directly to set up states the store would not leave by itself, such as
// an orphaned multipart upload or a link signed in the past. The helpers at the end run curl as a
// child process and parse its saved headers, so links are tested without the client's own code.
constexpr std::size_t kPart = S3Store::kMinPartSize;
constexpr const char* kBucket = "redar-content-tests";

// The generator is seeded, so the same size and seed give the same bytes on every run and a
// failure can be reproduced. Each byte is the low eight bits of one draw, so NUL and non-ASCII
// values occur too.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class S3Content : public ::testing::Test {
 protected:
  // Without an environment this returns quietly and leaves settings_ empty; SetUp turns that into
  // a skip for each test.
  static void SetUpTestSuite() {
    auto env = test::backends_env();
    if (!env) return;
    settings_ = S3Settings{(*env)["AWS_ENDPOINT_URL"], (*env)["AWS_ACCESS_KEY_ID"], (*env)["AWS_SECRET_ACCESS_KEY"],
                           (*env)["AWS_REGION"]};
  }

  // GTEST_SKIP returns from here and keeps the test body from running, so the bodies may
  // dereference settings_ without a check.
  void SetUp() override {
    if (!settings_) GTEST_SKIP() << "the backends fixture did not run (REDAR_BACKENDS_ENV names no file)";
    // Each test in a prefix of its own, so listings see only its objects.
    location_ = parse_s3_location(std::string("s3://") + kBucket + "/t-" + new_object_id());
  }

  // The part size is fixed at the allowed minimum so that crossing a part boundary takes as little
  // data as possible. Tests of paging pass a small page_size to force several requests for a few
  // entries.
  std::unique_ptr<S3Store> make_store(int page_size = 1000) const {
    return std::make_unique<S3Store>(*settings_, location_, S3StoreOptions{kPart, page_size});
  }

  // The callback appends because an object may arrive in several chunks. A missing object is a
  // non-fatal failure here, and the caller still gets whatever was collected.
  static std::string read_all(const Store& store, const std::string& id) {
    std::string got;
    EXPECT_TRUE(store.read(id, [&](const char* data, std::size_t size) { got.append(data, size); }));
    return got;
  }

  static std::vector<ObjectInfo> listed(const Store& store) {
    std::vector<ObjectInfo> objects;
    store.list([&](const ObjectInfo& object) { objects.push_back(object); });
    return objects;
  }

  static inline std::optional<S3Settings> settings_;
  S3Location location_;
};

TEST_F(S3Content, SizesAroundPartBoundariesComeBackWholeAndInRanges) {
  auto store = make_store();
  // Zero skips the write loop entirely, so commit must cope with an upload that was never written
  // to. The last size is three full parts and a five-byte tail.
  const std::size_t sizes[] = {0, 1, kPart - 1, kPart, kPart + 1, 3 * kPart + 5};
  std::mt19937 random(7);
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const auto bytes = random_bytes(size, static_cast<unsigned>(size));
    auto upload = store->begin_upload();
    std::size_t at = 0;
    while (at < size) {
      // Pieces from one byte to more than a part, as a network delivers them.
      std::size_t piece = std::uniform_int_distribution<std::size_t>(1, kPart + kPart / 2)(random);
      // About one piece in four is redrawn as at most 4096 bytes, so the store's buffering sees
      // small writes mixed with ones that span a part boundary by themselves.
      if (random() % 4 == 0) piece = std::uniform_int_distribution<std::size_t>(1, 4096)(random);
      // Keeps the last piece inside the buffer; without it the write would read past the end of
      // bytes.
      piece = std::min(piece, size - at);
      upload->write(bytes.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(upload->size(), size);
    // Only an upload past one part has become a multipart upload in progress.
    EXPECT_EQ(store->uploads_in_flight().size(), size > kPart ? 1u : 0u);
    const auto id = upload->commit();
    EXPECT_TRUE(store->uploads_in_flight().empty());
    // Compared inside EXPECT_TRUE, not EXPECT_EQ, so that a mismatch does not print megabytes of
    // binary data.
    EXPECT_TRUE(read_all(*store, id) == bytes) << "the bytes differ";

    struct Range {
      std::uint64_t first, length;
    };
    std::vector<Range> ranges;
    // The first byte, the last byte, the whole object and its last two thirds. An empty object is
    // left out because size - 1 would wrap around.
    if (size > 0) ranges = {{0, 1}, {size - 1, 1}, {0, size}, {size / 3, size - size / 3}};
    // Takes the last two bytes of part one and the first two of part two. For kPart + 1 bytes the
    // range runs one byte past the end: substr stops after three bytes, and read_range must
    // likewise succeed with three.
    if (size > kPart) ranges.push_back({kPart - 2, 4});
    // Starts in the middle of part one, covers part two and ends in the middle of part three. Only
    // the largest size gets this range.
    if (size > 2 * kPart) ranges.push_back({kPart / 2, 2 * kPart});
    for (auto range : ranges) {
      std::string got;
      ASSERT_TRUE(store->read_range(id, range.first, range.length,
                                    [&](const char* data, std::size_t n) { got.append(data, n); }));
      EXPECT_TRUE(got == bytes.substr(range.first, range.length)) << range.first << "+" << range.length;
    }
    auto objects = listed(*store);
    auto found = std::find_if(objects.begin(), objects.end(), [&](const ObjectInfo& o) { return o.id == id; });
    ASSERT_NE(found, objects.end());
    EXPECT_EQ(found->size, size);
    store->remove(id);
  }
  EXPECT_TRUE(listed(*store).empty());
}

TEST_F(S3Content, AbandonedUploadsLeaveNoObjectAndNoUploadInProgress) {
  auto store = make_store();
  const auto bytes = random_bytes(2 * kPart + 100, 3);
  // The two ways to give up an upload, an explicit abandon() and plain destruction of the object,
  // must clean up alike.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "abandoned");
    auto upload = store->begin_upload();
    upload->write(bytes.data(), bytes.size());
    auto in_flight = store->uploads_in_flight();
    // Fatal on a mismatch, because the next lines index the first element.
    ASSERT_EQ(in_flight.size(), 1u);
    EXPECT_FALSE(in_flight[0].handle.empty());
    EXPECT_LE(Clock::now() - in_flight[0].started, std::chrono::minutes(5));
    if (destroy)
      upload.reset();
    else
      upload->abandon();
    EXPECT_TRUE(store->uploads_in_flight().empty());
    EXPECT_TRUE(listed(*store).empty());
    // The pointer is null after reset(), so only the abandoned upload can be asked to commit,
    // which it must refuse as misuse by the caller.
    if (upload) {
      EXPECT_THROW(upload->commit(), std::logic_error);
    }
  }
  // A writer that died: its upload stays in progress until a collector aborts it.
  S3Client& client = const_cast<S3Client&>(store->client());
  const auto id = new_object_id();
  const auto upload_id = client.create_multipart_upload(location_.bucket, store->key_of(id));
  // S3 numbers parts from 1. Going through the client leaves no Upload object whose destructor
  // could tidy up.
  client.upload_part(location_.bucket, store->key_of(id), upload_id, 1, bytes.substr(0, kPart));
  auto in_flight = store->uploads_in_flight();
  ASSERT_EQ(in_flight.size(), 1u);
  // The listing has to turn the object key back into the id it was built from with key_of.
  EXPECT_EQ(in_flight[0].id, id);
  EXPECT_EQ(in_flight[0].handle, upload_id);
  EXPECT_TRUE(listed(*store).empty());
  store->abort_upload(in_flight[0]);
  EXPECT_TRUE(store->uploads_in_flight().empty());
}

TEST_F(S3Content, UploadsInFlightAreListedAcrossPages) {
  auto store = make_store(2);  // three uploads in progress take two pages
  // One byte past a part is the smallest size that leaves a multipart upload in progress before
  // commit.
  const auto bytes = random_bytes(kPart + 1, 5);
  std::vector<std::unique_ptr<Upload>> uploads;
  for (int i = 0; i < 3; ++i) {
    uploads.push_back(store->begin_upload());
    uploads.back()->write(bytes.data(), bytes.size());
  }
  auto in_flight = store->uploads_in_flight();
  // Sets expose repeats: three entries with three distinct ids and handles rule out one upload
  // listed twice in place of another.
  std::set<std::string> ids, handles;
  for (const auto& upload : in_flight) {
    ids.insert(upload.id);
    handles.insert(upload.handle);
  }
  EXPECT_EQ(in_flight.size(), 3u);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(handles.size(), 3u);
  for (auto& upload : uploads) upload->abandon();
  EXPECT_TRUE(store->uploads_in_flight().empty());
}

// The progress of an upload in flight sums its parts across ListParts pages (two parts a page
// here) and ends with the upload; one without parts shows its start.
TEST_F(S3Content, ProgressOfAnUploadInFlightCountsEveryPart) {
  auto store = make_store(2);
  S3Client& client = const_cast<S3Client&>(store->client());
  const auto id = new_object_id();
  const auto upload_id = client.create_multipart_upload(location_.bucket, store->key_of(id));
  auto in_flight = store->uploads_in_flight();
  ASSERT_EQ(in_flight.size(), 1u);
  auto progress = store->progress(in_flight[0]);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->bytes, 0u);
  EXPECT_EQ(progress->last, in_flight[0].started);
  // Parts below the least size are taken until the upload is completed.
  for (int number = 1; number <= 3; ++number)
    client.upload_part(location_.bucket, store->key_of(id), upload_id, number, std::string(1000 * number, 'p'));
  progress = store->progress(in_flight[0]);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->bytes, 6000u);
  EXPECT_GE(progress->last, in_flight[0].started);
  EXPECT_LE(Clock::now() - progress->last, std::chrono::minutes(5));
  store->abort_upload(in_flight[0]);
  EXPECT_FALSE(store->progress(in_flight[0]));
}

// Threads share one store (and its pool of connections): what each writes, each reads back.
TEST_F(S3Content, ConcurrentUploadsFromSeveralThreads) {
  auto store = make_store();
  constexpr int kThreads = 4;
  // Both vectors get their full length before any thread starts and are not resized later. Each
  // thread touches only its own element, so no lock is needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      // An exception leaving a thread function would terminate the whole process, so its text is
      // kept and checked after the join.
      try {
        for (int i = 0; i < 3; ++i) {
          // The first two objects are small, from 0 bytes (t = 0, i = 0) to 4000 (t = 3, i = 1).
          // The third is kPart + 1000 * t, so thread 0 writes exactly one part and the others go
          // past it.
          const std::size_t size =
              i == 2 ? kPart + 1000 * static_cast<std::size_t>(t) : 1000 * static_cast<std::size_t>(t + i);
          const auto bytes = random_bytes(size, static_cast<unsigned>(t * 10 + i));
          auto upload = store->begin_upload();
          for (std::size_t at = 0; at < size; at += 300000)
            upload->write(bytes.data() + at, std::min<std::size_t>(300000, size - at));
          const auto id = upload->commit();
          if (read_all(*store, id) != bytes) failures[t] += "object " + std::to_string(i) + " differs; ";
          ids[t].push_back(id);
        }
      } catch (const std::exception& e) {
        failures[t] += e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Counts the ids actually recorded rather than assuming twelve, so the listing is compared with
  // what the threads reported.
  std::size_t made = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    made += ids[t].size();
  }
  EXPECT_EQ(listed(*store).size(), made);
  for (const auto& list : ids)
    for (const auto& id : list) store->remove(id);
}

// A collector that aborts an upload its writer still holds: the writer's next send fails with S3's
// code, the upload takes nothing more, and nothing is left behind.
TEST_F(S3Content, AnUploadAbortedUnderItsWriterFailsCleanly) {
  auto store = make_store();
  const auto bytes = random_bytes(2 * kPart + 1, 11);
  auto upload = store->begin_upload();
  upload->write(bytes.data(), bytes.size());
  auto in_flight = store->uploads_in_flight();
  ASSERT_EQ(in_flight.size(), 1u);
  // Goes through the store, not the Upload object, which therefore learns of the abort only from
  // the server's answer.
  store->abort_upload(in_flight[0]);
  try {
    upload->commit();
    ADD_FAILURE() << "an aborted upload was committed";
  } catch (const S3Error& e) {
    EXPECT_EQ(e.code(), "NoSuchUpload") << e.what();
  }
  // After the failed commit the object is finished: further calls are rejected as logic errors
  // instead of being sent to S3 again.
  EXPECT_THROW(upload->commit(), std::logic_error);
  EXPECT_THROW(upload->write("x", 1), std::logic_error);
  upload.reset();
  EXPECT_TRUE(store->uploads_in_flight().empty());
  EXPECT_TRUE(listed(*store).empty());
}

// Copies stay in the store: CopyObject up to the limit, UploadPartCopy parts above it (the limit
// made small here, so that a few MiB take the path of objects above 5 GiB).
TEST_F(S3Content, CopiesComeBackWholeByEitherPath) {
  S3StoreOptions options{kPart, 1000};
  options.max_copy_size = 1024 * 1024;
  options.copy_part_size = S3Store::kMinPartSize;
  S3Store store(*settings_, location_, options);
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{1024 * 1024}, S3Store::kMinPartSize + 1,
                           2 * S3Store::kMinPartSize + 12345}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + size) % 251);
    auto upload = store.begin_upload();
    upload->write(content.data(), content.size());
    const auto id = upload->commit();
    const auto copied = store.copy(id, size);
    EXPECT_NE(copied, id) << size;
    EXPECT_EQ(read_all(store, copied), content) << size;
    store.remove(id);
    EXPECT_EQ(read_all(store, copied), content) << size << ": the copy outlives its source";
    store.remove(copied);
  }
  EXPECT_TRUE(store.uploads_in_flight().empty());
  EXPECT_TRUE(listed(store).empty());
  EXPECT_THROW(store.copy(new_object_id(), 10), std::exception);  // no such object
}

TEST_F(S3Content, RemoveAndMissingObjects) {
  auto store = make_store();
  auto upload = store->begin_upload();
  upload->write("hello", 5);
  const auto id = upload->commit();
  EXPECT_EQ(read_all(*store, id), "hello");
  store->remove(id);
  auto ignore = [](const char*, std::size_t) {};
  // Absence is reported by a false return, not an exception, and a malformed id is treated the
  // same way as a removed one.
  EXPECT_FALSE(store->read(id, ignore));
  EXPECT_FALSE(store->read_range(id, 0, 1, ignore));
  EXPECT_FALSE(store->read("not-an-id", ignore));
  // Removal must be repeatable, so removing an object that is already gone is not an error.
  EXPECT_NO_THROW(store->remove(id));
  EXPECT_TRUE(listed(*store).empty());
}

TEST_F(S3Content, ListingFollowsContinuationTokens) {
  auto store = make_store(2);  // two keys a page: five objects take three requests
  std::map<std::string, std::uint64_t> made;
  for (std::size_t i = 0; i < 5; ++i) {
    auto upload = store->begin_upload();
    // Sizes 1, 11, 21, 31 and 41 all differ, so a size attached to the wrong id shows up in the
    // final comparison.
    const auto bytes = random_bytes(i * 10 + 1, static_cast<unsigned>(i));
    upload->write(bytes.data(), bytes.size());
    made[upload->commit()] = bytes.size();
  }
  // Asks for one raw page first, to prove that the server really cuts the listing at two keys and
  // that the store's full listing must follow tokens.
  auto page = store->client().list_objects(location_.bucket, location_.prefix, "", 2);
  EXPECT_EQ(page.objects.size(), 2u);
  EXPECT_FALSE(page.next_token.empty());

  std::map<std::string, std::uint64_t> seen;
  for (const auto& object : listed(*store)) {
    // emplace reports false for an id already seen, which catches a page delivered twice;
    // comparing the maps afterwards catches missing objects.
    EXPECT_TRUE(seen.emplace(object.id, object.size).second) << "listed twice: " << object.id;
    EXPECT_LE(Clock::now() - object.modified, std::chrono::minutes(5));
  }
  EXPECT_EQ(seen, made);
  for (const auto& [id, size] : made) store->remove(id);
}

// Keys that XML must escape, and keys with spaces at their ends, come back from every listing as
// they were written, one key a page (so the continuation tokens and markers carry them too).
TEST_F(S3Content, KeysThatXmlEscapesComeBackFromTheListings) {
  auto store = make_store();
  const S3Client& client = store->client();
  const auto& bucket = location_.bucket;
  const std::set<std::string> keys = {
      location_.prefix + "a&b <c> \"d\" 'e'",
      location_.prefix + "\xc3\xa9t\xc3\xa9 ]]> &amp; &#233;",
      location_.prefix + " spaced at both ends ",
  };
  for (const auto& key : keys) client.put_object(bucket, key, key);

  std::set<std::string> listed_keys;
  std::string token;
  int pages = 0;
  do {
    auto page = client.list_objects(bucket, location_.prefix, token, 1);
    for (const auto& object : page.objects) {
      EXPECT_TRUE(listed_keys.insert(object.key).second) << "listed twice: " << object.key;
      EXPECT_EQ(object.size, object.key.size());
      EXPECT_LE(Clock::now() - object.modified, std::chrono::minutes(5));
    }
    token = page.next_token;
    ASSERT_LT(++pages, 10) << "the listing does not end";
  } while (!token.empty());
  EXPECT_EQ(listed_keys, keys);

  std::map<std::string, std::string> uploads;  // key to upload id
  for (const auto& key : keys) uploads[key] = client.create_multipart_upload(bucket, key);
  std::map<std::string, std::string> listed_uploads;
  std::string key_marker, upload_id_marker;
  pages = 0;
  while (true) {
    auto page = client.list_multipart_uploads(bucket, location_.prefix, key_marker, upload_id_marker, 1);
    for (const auto& upload : page.uploads) {
      listed_uploads[upload.key] = upload.upload_id;
      EXPECT_LE(Clock::now() - upload.initiated, std::chrono::minutes(5));
      auto parts = client.list_parts(bucket, upload.key, upload.upload_id, 0, 10);
      ASSERT_TRUE(parts) << upload.key;
      EXPECT_TRUE(parts->parts.empty());
    }
    if (!page.truncated) break;
    key_marker = page.next_key_marker;
    upload_id_marker = page.next_upload_id_marker;
    ASSERT_LT(++pages, 10) << "the listing does not end";
  }
  EXPECT_EQ(listed_uploads, uploads);
  for (const auto& [key, upload_id] : uploads) client.abort_multipart_upload(bucket, key, upload_id);
  for (const auto& key : keys) client.delete_object(bucket, key);
}

// Runs a program without a shell; returns its exit status.
int run(const std::vector<std::string>& args) {
  // The pointers refer to the strings in args, which outlive the call. The const_cast only
  // satisfies execvp's signature; it does not modify them.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the test process; 127 is the shell's code for a
    // command not found.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which no normal exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fetched {
  int status = 0;
  std::string headers;
  std::string body;
};

// GETs a URL with plain curl: no credentials, no signing.
Fetched fetch(const std::string& url) {
  const auto dir = fs::temp_directory_path() / ("redar-fetch-" + new_object_id());
  fs::create_directories(dir);
  const auto headers = (dir / "headers").string(), body = (dir / "body").string();
  // Without its fail option curl exits with 0 even for a 403, so this checks only that the
  // transfer worked. The HTTP status is taken from the saved headers.
  EXPECT_EQ(run({"curl", "-sS", "-D", headers, "-o", body, url}), 0);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  Fetched fetched;
  fetched.headers = slurp(headers);
  fetched.body = slurp(body);
  // For "HTTP/1.1 200 OK" the first space is at index 8, and atoi reads from index 9 and stops
  // after 200. With no status line the status stays 0.
  auto status_line = fetched.headers.substr(0, fetched.headers.find('\r'));
  auto space = status_line.find(' ');
  if (space != std::string::npos) fetched.status = std::atoi(status_line.c_str() + space + 1);
  fs::remove_all(dir);
  return fetched;
}

// Returns the first header of that name, or an empty string if there is none. Names are lowercased
// before the comparison because HTTP ignores their case, so callers must pass name in lower case.
std::string header(const std::string& headers, const std::string& name) {
  std::istringstream lines(headers);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    // Skips lines without a colon, such as the status line and the blank line that ends the
    // headers.
    if (colon == std::string::npos) continue;
    auto key = line.substr(0, colon);
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    if (key == name) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return {};
}

TEST_F(S3Content, PresignedLinksServeTheFileUnderItsNameUntilTheyExpire) {
  auto store = make_store();
  const auto bytes = random_bytes(100000, 9);
  auto upload = store->begin_upload();
  upload->write(bytes.data(), bytes.size());
  const auto id = upload->commit();
  // Holds a space, accented UTF-8 letters, double quotes and a percent sign, which all need care
  // in a URL or in a Content-Disposition header.
  const std::string name = "Report \xc3\xa9t\xc3\xa9 \"final\" 100%.pdf";

  auto url = store->presigned_get(id, {name, "application/pdf"}, std::chrono::seconds(300));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->find(settings_->secret_access_key), std::string::npos);
  auto got = fetch(*url);
  EXPECT_EQ(got.status, 200) << got.headers;
  EXPECT_TRUE(got.body == bytes) << "the bytes differ";
  EXPECT_EQ(header(got.headers, "content-disposition"), attachment_disposition(name));
  EXPECT_EQ(header(got.headers, "content-type"), "application/pdf");

  // Altered: another signature, another media type, another object.
  auto altered = *url;
  // "X-Amz-Signature=" is 16 characters long, so at lands on the first digit of the signature. The
  // swap below always yields a different digit that is still valid hex.
  auto at = altered.find("X-Amz-Signature=") + 16;
  altered[at] = altered[at] == 'a' ? 'b' : 'a';
  EXPECT_EQ(fetch(altered).status, 403);
  altered = *url;
  // The slash of the media type is percent-encoded in the query, which makes the text 17
  // characters long. The assertion matters because replace throws when given npos.
  at = altered.find("application%2Fpdf");
  ASSERT_NE(at, std::string::npos);
  altered.replace(at, 17, "text%2Fhtml");
  EXPECT_EQ(fetch(altered).status, 403);
  altered = *url;
  at = altered.find(id);
  // The substituted id names no object, yet the answer must be 403 and not 404: the signature
  // covers the path.
  altered.replace(at, id.size(), new_object_id());
  EXPECT_EQ(fetch(altered).status, 403);

  // Expired: signed two hours ago for one minute.
  auto expired = store->client().presigned_get_url(location_.bucket, store->key_of(id), {}, std::chrono::seconds(60),
                                                   Clock::now() - std::chrono::hours(2));
  EXPECT_EQ(fetch(expired).status, 403);
  // The same call and lifetime with the default signing time must work, which shows that the
  // refusal above came from the age of the link alone.
  auto fresh = store->client().presigned_get_url(location_.bucket, store->key_of(id), {}, std::chrono::seconds(60));
  EXPECT_EQ(fetch(fresh).status, 200);
  store->remove(id);
}

TEST_F(S3Content, FailuresNameTheObjectAndTheErrorButNoSecret) {
  auto store = make_store();
  const auto key = store->key_of(new_object_id());

  S3Settings wrong = *settings_;
  // The random suffix makes the wrong secret unique, so the search for it in the message cannot
  // match by accident.
  wrong.secret_access_key = "not-the-secret-" + new_object_id();
  S3Client client(wrong);
  try {
    client.put_object(location_.bucket, key, "x");
    ADD_FAILURE() << "a wrong secret was accepted";
  } catch (const S3Error& e) {
    const std::string message = e.what();
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(e.code(), "SignatureDoesNotMatch");
    EXPECT_NE(message.find(location_.bucket + "/" + key), std::string::npos) << message;
    EXPECT_NE(message.find("SignatureDoesNotMatch"), std::string::npos) << message;
    EXPECT_EQ(message.find(wrong.secret_access_key), std::string::npos) << message;
  }
  // Constructing a store already contacts the server, so bad credentials surface here and not at
  // the first upload.
  EXPECT_THROW(S3Store(wrong, location_, {}), S3Error);

  // Nothing listens on the endpoint: a network error, no status.
  S3Settings nowhere = *settings_;
  nowhere.endpoint = "http://127.0.0.1:1";
  try {
    S3Client(nowhere).put_object(location_.bucket, key, "x");
    ADD_FAILURE() << "no error without a server";
  } catch (const S3Error& e) {
    // Status 0 means that no HTTP response arrived; the message must still name the object.
    EXPECT_EQ(e.status(), 0);
    EXPECT_NE(std::string(e.what()).find(location_.bucket + "/" + key), std::string::npos) << e.what();
  }

  // S3's refusals come back with S3's code: a listing of a bucket that does not exist, an upload
  // completed with a part that was never sent.
  struct Refusal {
    std::function<void()> request;
    long status;
    const char* code;
  };
  // A real upload is opened so that the completion below is refused for its unknown part and not
  // for an unknown upload.
  const auto upload_id = store->client().create_multipart_upload(location_.bucket, key);
  const Refusal refusals[] = {
      {[&] { store->client().list_objects("redar-no-such-bucket", "", "", 10); }, 404, "NoSuchBucket"},
      {[&] { store->client().complete_multipart_upload(location_.bucket, key, upload_id, {"\"0123\""}); }, 400,
       "InvalidPart"},
  };
  for (const auto& refusal : refusals) {
    try {
      refusal.request();
      ADD_FAILURE() << "accepted; expected " << refusal.code;
    } catch (const S3Error& e) {
      EXPECT_EQ(e.status(), refusal.status) << e.what();
      EXPECT_EQ(e.code(), refusal.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(refusal.code), std::string::npos) << e.what();
    }
  }
  // The refused completion leaves the upload open, so it has to be aborted explicitly.
  store->client().abort_multipart_upload(location_.bucket, key, upload_id);
}

TEST_F(S3Content, CreatesItsBucketOnFirstUse) {
  // The prefix and twelve characters of an id make a name of 22 characters, within S3's limit of
  // 63 for bucket names.
  S3Location fresh{"redar-new-" + new_object_id().substr(0, 12), ""};
  S3Client client(*settings_);
  // Fatal, because the test proves nothing if the bucket is already there.
  ASSERT_FALSE(client.bucket_exists(fresh.bucket));
  {
    S3Store store(*settings_, fresh, {});
    auto upload = store.begin_upload();
    upload->write("x", 1);
    // Removes only the object; the bucket has to remain for the checks after the block, when this
    // store is gone.
    store.remove(upload->commit());
  }
  EXPECT_TRUE(client.bucket_exists(fresh.bucket));
  EXPECT_NO_THROW(S3Store(*settings_, fresh, {}));  // an existing bucket is used as it is
  // A location made by hand passes the same checks as the setting, before any request.
  for (const auto& bad : {S3Location{"../x", ""}, S3Location{fresh.bucket, "../other/"}, S3Location{fresh.bucket, "a"}})
    EXPECT_THROW(S3Store(*settings_, bad, {}), std::invalid_argument) << bad.bucket << " " << bad.prefix;
}

}  // namespace
}  // namespace redar::content
