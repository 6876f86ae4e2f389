// Resumable uploads in S3, against Ceph's radosgw of the `backends` CTest fixture: a 12 MiB upload
// in odd-sized appends through two store instances, the tail carried across the 5 MiB part
// boundary, finish with the content's SHA-256; checksums; appends that race from two instances;
// abort, which leaves no object and no multipart upload; a random run of append sizes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "backends_env.hpp"
#include "resumable_checks.hpp"
#include "store/content/resumable_s3.hpp"
#include "store/content/s3.hpp"

namespace redar::content {
namespace {

using test::append_in_pieces;
using test::checksum_of;
using test::killed_midway;
using test::random_bytes;
using test::sha256_hex;

constexpr std::size_t kPart = S3Store::kMinPartSize;
constexpr const char* kBucket = "redar-content-tests";

// One instance of the service: its own S3 client and stores over the shared bucket and prefix.
struct Instance {
  Instance(const S3Settings& settings, const S3Location& location)
      : content(settings, location, S3StoreOptions{kPart, 1000}), uploads(content.client(), location, kPart) {}
  S3Store content;
  S3ResumableStore uploads;
};

class ResumableS3 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto env = redar::test::backends_env();
    if (!env) return;
    settings_ = S3Settings{(*env)["AWS_ENDPOINT_URL"], (*env)["AWS_ACCESS_KEY_ID"], (*env)["AWS_SECRET_ACCESS_KEY"],
                           (*env)["AWS_REGION"]};
  }

  void SetUp() override {
    if (!settings_) GTEST_SKIP() << "the backends fixture did not run (REDAR_BACKENDS_ENV names no file)";
    use_new_prefix();
  }

  // Two instances over a prefix of their own, which nothing else has written to.
  void use_new_prefix() {
    location_ = parse_s3_location(std::string("s3://") + kBucket + "/r-" + new_object_id() + "/");
    first_ = std::make_unique<Instance>(*settings_, location_);
    second_ = std::make_unique<Instance>(*settings_, location_);
  }

  // Every key under the test's prefix.
  std::set<std::string> keys() const {
    std::set<std::string> found;
    std::string token;
    do {
      auto page = first_->content.client().list_objects(kBucket, location_.prefix, token, 1000);
      for (const auto& object : page.objects) found.insert(object.key.substr(location_.prefix.size()));
      token = page.next_token;
    } while (!token.empty());
    return found;
  }

  std::size_t multipart_uploads() const {
    return first_->content.client().list_multipart_uploads(kBucket, location_.prefix, {}, {}, 1000).uploads.size();
  }

  // The parts the multipart upload holds now (those a state names and any an append left).
  std::size_t parts_of(const ResumableInfo& info) const {
    auto uploads = first_->content.uploads_in_flight();
    for (const auto& upload : uploads)
      if (upload.id == info.object_id)
        return first_->content.client()
            .list_parts(kBucket, first_->content.key_of(info.object_id), upload.handle, 0, 1000)
            ->parts.size();
    ADD_FAILURE() << "no multipart upload for " << info.object_id;
    return 0;
  }

  std::size_t tails_of(const std::string& id) const {
    std::size_t tails = 0;
    for (const auto& key : keys()) tails += key.starts_with("uploads/" + id + "/tail-") ? 1 : 0;
    return tails;
  }

  void expect_finished_as(const ResumableStore& store, const std::string& id, const std::string& bytes) {
    auto done = store.finish(id);
    EXPECT_EQ(done.size, bytes.size());
    EXPECT_EQ(done.sha256, sha256_hex(bytes));
    std::string got;
    EXPECT_TRUE(
        first_->content.read(done.object_id, [&](const char* data, std::size_t size) { got.append(data, size); }));
    EXPECT_TRUE(got == bytes) << "the object holds " << got.size() << " bytes, not the " << bytes.size() << " sent";
    EXPECT_EQ(second_->uploads.finish(id).object_id, done.object_id);
    // What stays is the object and the finished state, no tail and no multipart upload.
    EXPECT_EQ(keys(), (std::set<std::string>{done.object_id, "uploads/" + id + "/state"}));
    EXPECT_EQ(multipart_uploads(), 0u);
  }

  static inline std::optional<S3Settings> settings_;
  S3Location location_;
  std::unique_ptr<Instance> first_;
  std::unique_ptr<Instance> second_;
};

TEST_F(ResumableS3, TwelveMiBInOddAppendsThroughTwoInstances) {
  const auto bytes = random_bytes(12 * 1024 * 1024, 11);
  const auto id = new_object_id();
  const auto begun = first_->uploads.begin(id, bytes.size());
  struct Step {
    std::size_t until;  // the offset after the append
    std::size_t parts;  // full parts sent by then
    bool on_second;     // appended through the second instance
  };
  const Step steps[] = {
      {1, 0, false},                   // one byte: a tail
      {kPart - 3, 0, false},           // just below a part: still all tail
      {kPart + 4097, 1, true},         // across the boundary: a part and a tail of 4097, elsewhere
      {2 * kPart, 2, false},           // exactly two parts, no tail
      {2 * kPart + 1234567, 2, true},  // a tail again
      {bytes.size(), 2, false},        // the rest (a tail below a part)
  };
  std::uint64_t offset = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("append to " + std::to_string(step.until));
    auto& store = step.on_second ? second_->uploads : first_->uploads;
    // Another instance sees the offset before it appends.
    ASSERT_EQ(store.info(id)->offset, offset);
    offset = append_in_pieces(store, id, offset, bytes.substr(offset, step.until - offset), 65537);
    ASSERT_EQ(offset, step.until);
    EXPECT_EQ(parts_of(begun), step.parts);
    EXPECT_EQ(tails_of(id), step.until % kPart == 0 ? 0u : 1u);
  }
  expect_finished_as(second_->uploads, id, bytes);
}

TEST_F(ResumableS3, SmallAndEmptyUploadsFinish) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kPart}) {
    SCOPED_TRACE(size);
    location_ = parse_s3_location(std::string("s3://") + kBucket + "/r-" + new_object_id() + "/");
    first_ = std::make_unique<Instance>(*settings_, location_);
    second_ = std::make_unique<Instance>(*settings_, location_);
    const auto bytes = random_bytes(size, 12);
    const auto id = new_object_id();
    first_->uploads.begin(id, size);
    EXPECT_THROW(second_->uploads.begin(id, size), UploadConflict);
    EXPECT_THROW(second_->uploads.begin(new_object_id(), std::uint64_t{kPart} * S3Store::kMaxParts + 1),
                 std::length_error);
    if (size > 0) append_in_pieces(first_->uploads, id, 0, bytes);
    expect_finished_as(first_->uploads, id, bytes);
  }
}

// A child process, an instance of its own, acknowledges an append, then sends a part of the next one
// and is killed before that commits: another instance goes on from the offset the state names, the
// part's end without a checksum (each part sent is kept), the acknowledged offset with one.
TEST_F(ResumableS3, AKilledInstanceLeavesTheOffsetItMadeDurable) {
  const auto bytes = random_bytes(2 * kPart + 999, 16);
  const std::size_t acknowledged = kPart / 2 + 7;
  struct Case {
    const char* name;
    bool checksum;
    std::uint64_t offset;  // after the kill
  };
  const Case cases[] = {{"without a checksum", false, kPart}, {"with a checksum", true, acknowledged}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_new_prefix();
    const auto id = new_object_id();
    first_->uploads.begin(id, bytes.size());
    ASSERT_TRUE(killed_midway([&](const auto& kill_me) {
      Instance instance(*settings_, location_);
      append_in_pieces(instance.uploads, id, 0, bytes.substr(0, acknowledged));
      std::optional<AppendChecksum> checksum;
      if (c.checksum) checksum = checksum_of(ChecksumAlgorithm::sha256, bytes.substr(acknowledged));
      auto append = instance.uploads.append(id, acknowledged, checksum);
      append->write(bytes.data() + acknowledged, kPart);  // fills and sends a part
      kill_me();
    }));

    EXPECT_EQ(second_->uploads.info(id)->offset, c.offset);
    EXPECT_THROW(second_->uploads.append(id, acknowledged + kPart), UploadConflict);
    // Other bytes than the dead append's after the offset, so a part it left behind unnamed would
    // show in the content.
    auto rest = random_bytes(bytes.size() - c.offset, 17);
    EXPECT_EQ(append_in_pieces(second_->uploads, id, c.offset, rest, 1 << 20), bytes.size());
    expect_finished_as(first_->uploads, id, bytes.substr(0, c.offset) + rest);
  }
}

TEST_F(ResumableS3, AnAppendWithAWrongChecksumLeavesTheOffset) {
  const auto bytes = random_bytes(kPart + 100, 13);
  const auto id = new_object_id();
  first_->uploads.begin(id, bytes.size());
  append_in_pieces(first_->uploads, id, 0, bytes.substr(0, 100));
  for (auto algorithm : {ChecksumAlgorithm::sha1, ChecksumAlgorithm::sha256}) {
    // Past the part boundary, so the refused append has sent a part no state names.
    EXPECT_THROW(append_in_pieces(second_->uploads, id, 100, bytes.substr(100), 1 << 20,
                                  checksum_of(algorithm, bytes.substr(0, 100))),
                 ChecksumMismatch);
    EXPECT_EQ(first_->uploads.info(id)->offset, 100u);
  }
  EXPECT_EQ(append_in_pieces(second_->uploads, id, 100, bytes.substr(100), 1 << 20,
                             checksum_of(ChecksumAlgorithm::sha256, bytes.substr(100))),
            bytes.size());
  expect_finished_as(first_->uploads, id, bytes);
}

TEST_F(ResumableS3, OfTwoAppendsAtOneOffsetOnlyOneCommits) {
  const auto bytes = random_bytes(3000, 14);
  const auto id = new_object_id();
  first_->uploads.begin(id, bytes.size());
  append_in_pieces(first_->uploads, id, 0, bytes.substr(0, 1000));
  EXPECT_THROW(first_->uploads.append(id, 999), UploadConflict);
  {
    auto here = first_->uploads.append(id, 1000);
    EXPECT_THROW(first_->uploads.append(id, 1000), UploadConflict);  // the same instance: at once
    auto there = second_->uploads.append(id, 1000);                  // another: at its commit
    here->write(bytes.data() + 1000, 1000);
    there->write(bytes.data() + 1000, 500);
    EXPECT_EQ(here->commit(), 2000u);
    EXPECT_THROW(there->commit(), UploadConflict);
  }
  EXPECT_EQ(second_->uploads.info(id)->offset, 2000u);
  append_in_pieces(second_->uploads, id, 2000, bytes.substr(2000));
  expect_finished_as(first_->uploads, id, bytes);
}

TEST_F(ResumableS3, AbortLeavesNoObjectAndNoMultipartUpload) {
  const auto bytes = random_bytes(kPart + 5000, 15);
  const auto open = new_object_id();
  first_->uploads.begin(open, 2 * kPart);
  append_in_pieces(first_->uploads, open, 0, bytes);
  const auto idle = new_object_id();
  second_->uploads.begin(idle, 10);
  auto listed = first_->uploads.list();
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& info : listed) {
    EXPECT_EQ(info.offset, info.id == open ? bytes.size() : 0u);
    EXPECT_GT(info.last_progress, Clock::now() - std::chrono::minutes(5));
  }
  EXPECT_EQ(multipart_uploads(), 2u);
  second_->uploads.abort(open);
  first_->uploads.abort(idle);
  first_->uploads.abort(new_object_id());
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(multipart_uploads(), 0u);
  EXPECT_TRUE(first_->uploads.list().empty());
  EXPECT_THROW(first_->uploads.append(open, bytes.size()), UploadNotFound);
}

// Appends of random sizes from either instance, some given up halfway; the object must be exactly
// the bytes kept. A given-up append (no checksum) keeps each part it filled and sent, nothing after:
// the offset stays, or moves to the end of the last part it filled.
TEST_F(ResumableS3, RandomAppendSizes) {
  const unsigned seed = test::test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (REDAR_TEST_SEED replays it)");
  std::mt19937 random(seed);
  const auto bytes = random_bytes(kPart + random() % (2 * kPart), seed);
  const auto id = new_object_id();
  first_->uploads.begin(id, bytes.size());
  std::uint64_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t size = std::min<std::size_t>(bytes.size() - offset, 1 + random() % (3 * 1024 * 1024));
    const auto chunk = bytes.substr(offset, size);
    auto& store = random() % 2 ? first_->uploads : second_->uploads;
    if (random() % 4 == 0) {
      const auto before = offset;
      store.append(id, offset)->write(chunk.data(), chunk.size() / 2);
      offset = first_->uploads.info(id)->offset;
      ASSERT_GE(offset, before);
      ASSERT_LE(offset, before + chunk.size() / 2);
      ASSERT_TRUE(offset == before || offset % kPart == 0) << offset;
    } else {
      offset = append_in_pieces(store, id, offset, chunk, 1 + random() % 300000);
    }
    ASSERT_EQ(first_->uploads.info(id)->offset, offset);
  }
  expect_finished_as(second_->uploads, id, bytes);
}

}  // namespace
}  // namespace redar::content
