// Resumable uploads on the local disk: appends in pieces; a child process killed in the middle of
// an append, and the upload resumed from the offset it had acknowledged; checksums that match and
// that do not; offsets that conflict and appends that overlap; finish (bytes and SHA-256, once),
// abort; the hash state taken up again or recomputed; a random run of append sizes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "resumable_checks.hpp"
#include "store/content/local.hpp"
#include "store/content/resumable_local.hpp"

namespace redar::content {
namespace {

namespace fs = std::filesystem;
using test::append_in_pieces;
using test::checksum_of;
using test::killed_midway;
using test::random_bytes;
using test::sha256_hex;

class ResumableLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("redar-resumable-" + new_object_id());
    fs::create_directories(dir_);
    content_ = std::make_unique<LocalStore>(dir_);
    store_ = std::make_unique<LocalResumableStore>(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read_object(const std::string& id) const {
    std::string got;
    EXPECT_TRUE(content_->read(id, [&](const char* data, std::size_t size) { got.append(data, size); }));
    return got;
  }

  // Finishes the upload and checks that the object holds `bytes` and the SHA-256 is theirs.
  void expect_finished_as(const std::string& id, const std::string& bytes) {
    auto done = store_->finish(id);
    EXPECT_EQ(done.size, bytes.size());
    EXPECT_EQ(done.sha256, sha256_hex(bytes));
    EXPECT_EQ(read_object(done.object_id), bytes);
    auto again = store_->finish(id);
    EXPECT_EQ(again.object_id, done.object_id);
    EXPECT_EQ(again.sha256, done.sha256);
  }

  fs::path dir_;
  std::unique_ptr<LocalStore> content_;
  std::unique_ptr<LocalResumableStore> store_;
};

TEST_F(ResumableLocal, AppendsInPiecesBecomeOneObjectWithItsHash) {
  const auto bytes = random_bytes(3 * 1024 * 1024 + 17, 1);
  const auto id = new_object_id();
  auto begun = store_->begin(id, bytes.size());
  EXPECT_EQ(begun.offset, 0u);
  EXPECT_FALSE(begun.finished);
  std::uint64_t offset = 0;
  for (std::size_t size : {1u, 4095u, 1u << 20, 333333u}) {
    offset = append_in_pieces(*store_, id, offset, bytes.substr(offset, size), 7777);
    EXPECT_EQ(store_->info(id)->offset, offset);
  }
  // A new store over the same directory (another instance, or after a restart) goes on.
  LocalResumableStore other(dir_);
  EXPECT_EQ(append_in_pieces(other, id, offset, bytes.substr(offset)), bytes.size());
  EXPECT_THROW(store_->append(id, bytes.size())->write("x", 1), std::length_error);
  expect_finished_as(id, bytes);
  EXPECT_TRUE(store_->info(id)->finished);
  EXPECT_THROW(store_->append(id, bytes.size()), std::logic_error);
}

TEST_F(ResumableLocal, AnEmptyUploadFinishes) {
  const auto id = new_object_id();
  store_->begin(id, 0);
  expect_finished_as(id, "");
}

TEST_F(ResumableLocal, ABeginTwiceAndAFinishBeforeTheLastByteAreRefused) {
  const auto id = new_object_id();
  store_->begin(id, 10);
  EXPECT_THROW(store_->begin(id, 10), UploadConflict);
  append_in_pieces(*store_, id, 0, "12345");
  EXPECT_THROW(store_->finish(id), std::logic_error);
  EXPECT_THROW(store_->append(new_object_id(), 0), UploadNotFound);
  EXPECT_FALSE(store_->info(new_object_id()));
}

// The child appends one piece, acknowledges it, writes some of the next one and is killed there.
// Without a checksum, an append that has taken more than a checkpoint's worth has kept it; with one,
// nothing of it is kept.
TEST_F(ResumableLocal, AKilledWriterLeavesTheOffsetItMadeDurable) {
  constexpr std::uint64_t kCheckpoint = LocalResumableStore::kCheckpointBytes;
  const auto bytes = random_bytes(2 * kCheckpoint, 2);
  const std::size_t acknowledged = 700001;
  struct Case {
    const char* name;
    std::size_t written;  // of the append cut off
    bool checksum;
    std::uint64_t least, most;  // what the offset can be after the kill
  };
  const Case cases[] = {
      {"less than a checkpoint", 500000, false, acknowledged, acknowledged},
      {"past a checkpoint", kCheckpoint + 500000, false, acknowledged + kCheckpoint,
       acknowledged + kCheckpoint + 500000},
      {"past a checkpoint, with a checksum", kCheckpoint + 500000, true, acknowledged, acknowledged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = new_object_id();
    store_->begin(id, bytes.size());
    ASSERT_TRUE(killed_midway([&](const auto& kill_me) {
      LocalResumableStore store(dir_);
      append_in_pieces(store, id, 0, bytes.substr(0, acknowledged));
      std::optional<AppendChecksum> checksum;
      if (c.checksum) checksum = checksum_of(ChecksumAlgorithm::sha256, bytes.substr(acknowledged));
      auto append = store.append(id, acknowledged, checksum);
      for (std::size_t at = 0; at < c.written; at += 256 * 1024)
        append->write(bytes.data() + acknowledged + at, std::min<std::size_t>(256 * 1024, c.written - at));
      // A checkpoint is made behind the writes: the kill comes once it is on disk (or never came).
      for (int i = 0; i < 1000 && c.least > acknowledged && store.info(id)->offset < c.least; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kill_me();
    }));

    // The dead child's lock is gone with it; its bytes past the durable offset are not counted.
    LocalResumableStore restarted(dir_);
    const auto offset = restarted.info(id)->offset;
    EXPECT_GE(offset, c.least);
    EXPECT_LE(offset, c.most);
    EXPECT_THROW(restarted.append(id, acknowledged + c.written + 1), UploadConflict);
    // The bytes the state names are the ones sent: the content comes out whole from there.
    EXPECT_EQ(append_in_pieces(restarted, id, offset, bytes.substr(offset)), bytes.size());
    expect_finished_as(id, bytes);
  }
}

TEST_F(ResumableLocal, AnAppendIsKeptOnlyWhenItsChecksumMatches) {
  const auto piece = random_bytes(100000, 3);
  const auto other = random_bytes(100000, 4);
  struct Case {
    ChecksumAlgorithm algorithm;
    bool matches;
  };
  const Case cases[] = {{ChecksumAlgorithm::sha1, true},
                        {ChecksumAlgorithm::sha1, false},
                        {ChecksumAlgorithm::sha256, true},
                        {ChecksumAlgorithm::sha256, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm == ChecksumAlgorithm::sha1 ? "sha1" : "sha256") +
                 (c.matches ? " matching" : " of other bytes"));
    const auto id = new_object_id();
    store_->begin(id, 2 * piece.size());
    append_in_pieces(*store_, id, 0, piece);
    auto checksum = checksum_of(c.algorithm, c.matches ? piece : other);
    if (c.matches) {
      EXPECT_EQ(append_in_pieces(*store_, id, piece.size(), piece, 4096, checksum), 2 * piece.size());
      expect_finished_as(id, piece + piece);
    } else {
      EXPECT_THROW(append_in_pieces(*store_, id, piece.size(), piece, 4096, checksum), ChecksumMismatch);
      EXPECT_EQ(store_->info(id)->offset, piece.size());
      // The refused bytes are not part of the content: other bytes take their place.
      append_in_pieces(*store_, id, piece.size(), other);
      expect_finished_as(id, piece + other);
    }
  }
}

TEST_F(ResumableLocal, OnlyOneAppendAtATimeAndOnlyAtTheOffset) {
  const auto id = new_object_id();
  store_->begin(id, 100);
  append_in_pieces(*store_, id, 0, "0123456789");
  for (std::uint64_t wrong : {0u, 9u, 11u}) EXPECT_THROW(store_->append(id, wrong), UploadConflict) << wrong;
  {
    auto first = store_->append(id, 10);
    first->write("abc", 3);
    LocalResumableStore other(dir_);
    EXPECT_THROW(other.append(id, 10), UploadConflict);
    EXPECT_THROW(store_->append(id, 10), UploadConflict);
    EXPECT_THROW(store_->finish(id), UploadConflict);
    // Given up without commit: nothing of it counts.
  }
  EXPECT_EQ(store_->info(id)->offset, 10u);
  auto second = store_->append(id, 10);
  second->write("xyz", 3);
  EXPECT_EQ(second->commit(), 13u);
  second.reset();
  EXPECT_EQ(append_in_pieces(*store_, id, 13, std::string(87, 'q')), 100u);
  expect_finished_as(id, "0123456789xyz" + std::string(87, 'q'));
}

TEST_F(ResumableLocal, AbortLeavesNothingButAFinishedUploadsObject) {
  const auto open = new_object_id();
  store_->begin(open, 1000);
  append_in_pieces(*store_, open, 0, std::string(500, 'a'));
  const auto done = new_object_id();
  store_->begin(done, 3);
  append_in_pieces(*store_, done, 0, "abc");
  auto object = store_->finish(done).object_id;

  auto listed = store_->list();
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& info : listed) {
    EXPECT_EQ(info.finished, info.id == done);
    EXPECT_LE(info.last_progress, Clock::now());
    EXPECT_GT(info.last_progress, Clock::now() - std::chrono::minutes(1));
  }
  store_->abort(open);
  store_->abort(done);
  store_->abort(new_object_id());  // none: nothing happens
  EXPECT_TRUE(store_->list().empty());
  EXPECT_TRUE(fs::is_empty(store_->uploads_dir()));
  EXPECT_FALSE(store_->info(open));
  EXPECT_THROW(store_->append(open, 500), UploadNotFound);
  std::vector<std::string> objects;
  content_->list([&](const ObjectInfo& info) { objects.push_back(info.id); });
  EXPECT_EQ(objects, std::vector<std::string>{object});
}

// A finish cut short after it moved the bytes into the content directory, before it marked the
// state: the next finish finds the object in place and completes.
TEST_F(ResumableLocal, AFinishCutShortAfterItsRenameCompletes) {
  const auto bytes = random_bytes(123456, 6);
  const auto id = new_object_id();
  const auto object = store_->begin(id, bytes.size()).object_id;
  append_in_pieces(*store_, id, 0, bytes);
  fs::rename(store_->uploads_dir() / id / "data", content_->content_dir() / object);
  EXPECT_FALSE(store_->info(id)->finished);
  expect_finished_as(id, bytes);
  EXPECT_EQ(store_->finish(id).object_id, object);
}

// A state whose hash state does not cover its offset (written by a version that saved it less
// often, or damaged) has the hash computed again from the acknowledged bytes.
TEST_F(ResumableLocal, AHashStateThatDoesNotCoverTheOffsetIsComputedAgain) {
  const auto bytes = random_bytes(300000, 5);
  const auto id = new_object_id();
  store_->begin(id, bytes.size());
  const auto state = store_->uploads_dir() / id / "state";
  auto read_text = [&] {
    std::ifstream in(state);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  auto line_of = [](const std::string& text, const std::string& name) {
    auto at = text.find("\n" + name + " ") + 1;
    return text.substr(at, text.find('\n', at) - at);
  };
  // The state of no bytes, as begin() saved it, is put back beside the offset of 200000.
  const auto empty_state = line_of(read_text(), "hash-state");
  append_in_pieces(*store_, id, 0, bytes.substr(0, 200000));
  auto text = read_text();
  for (const auto& [old_line, new_line] : {std::pair{line_of(text, "hash-state"), empty_state},
                                           std::pair{line_of(text, "hashed"), std::string("hashed 0")}}) {
    ASSERT_NE(old_line, new_line);
    text.replace(text.find(old_line), old_line.size(), new_line);
  }
  std::ofstream(state) << text;
  append_in_pieces(*store_, id, 200000, bytes.substr(200000));
  expect_finished_as(id, bytes);
}

// Appends of random sizes, some given up before their commit and some with a wrong checksum, through
// stores opened anew now and then; the object must be exactly the bytes acknowledged.
TEST_F(ResumableLocal, RandomAppendSizes) {
  const unsigned seed = test::test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (REDAR_TEST_SEED replays it)");
  std::mt19937 random(seed);
  const auto bytes = random_bytes(1 + random() % (6 * 1024 * 1024), seed);
  const auto id = new_object_id();
  store_->begin(id, bytes.size());
  std::uint64_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t size = std::min<std::size_t>(bytes.size() - offset, 1 + random() % (1024 * 1024));
    const std::size_t piece = 1 + random() % 100000;
    const auto chunk = bytes.substr(offset, size);
    switch (random() % 5) {
      case 0: {  // given up halfway
        auto append = store_->append(id, offset);
        append->write(chunk.data(), chunk.size() / 2);
        break;
      }
      case 1:  // a checksum of other bytes
        EXPECT_THROW(
            append_in_pieces(*store_, id, offset, chunk, piece, checksum_of(ChecksumAlgorithm::sha256, chunk + "x")),
            ChecksumMismatch);
        break;
      case 2:
        store_ = std::make_unique<LocalResumableStore>(dir_);
        break;
      default:
        offset = append_in_pieces(*store_, id, offset, chunk, piece, checksum_of(ChecksumAlgorithm::sha1, chunk));
    }
    ASSERT_EQ(store_->info(id)->offset, offset);
  }
  expect_finished_as(id, bytes);
}

}  // namespace
}  // namespace redar::content
