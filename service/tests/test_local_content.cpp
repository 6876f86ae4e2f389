// The local-disk content store seen through the content::Store interface the routes will use:
// streamed uploads, whole and ranged reads, listing, uploads in flight, abandon and removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "store/content/local.hpp"

namespace redar::content {
namespace {

namespace fs = std::filesystem;

class LocalContent : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh id in the name gives each test a directory of its own, so the counts of objects and
    // uploads below start from zero.
    dir_ = fs::temp_directory_path() / ("redar-local-content-" + new_object_id());
    fs::create_directories(dir_);
    store_ = std::make_unique<LocalStore>(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Tests reach the store as a const base reference, so they can use only what the interface
  // offers.
  const Store& store() const { return *store_; }

  // The store hands the bytes over in pieces, and appending them in the order of the calls must
  // rebuild the object.
  std::string read_all(const std::string& id) const {
    std::string got;
    EXPECT_TRUE(store().read(id, [&](const char* data, std::size_t size) { got.append(data, size); }));
    return got;
  }

  fs::path dir_;
  std::unique_ptr<LocalStore> store_;
};

// The same size and seed give the same bytes on each run; each character keeps the low byte of one
// generated number.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST_F(LocalContent, StreamsInAndOutWholeAndInRanges) {
  const auto bytes = random_bytes(3 * 256 * 1024 + 17, 1);  // more than one read chunk
  auto upload = store().begin_upload();
  // Writes of 1000 bytes do not line up with 256 KiB chunks. For 786,449 bytes the last one
  // carries 449.
  for (std::size_t at = 0; at < bytes.size(); at += 1000)
    upload->write(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
  EXPECT_EQ(upload->size(), bytes.size());
  const auto id = upload->commit();
  EXPECT_TRUE(valid_object_id(id));
  EXPECT_EQ(read_all(id), bytes);

  struct Range {
    std::uint64_t first, length;
  };
  // In turn: the first byte, the two bytes on either side of the 256 KiB mark, a stretch across
  // the marks at 262,144 and 524,288, the last byte, and the whole object.
  for (auto range :
       {Range{0, 1}, Range{256 * 1024 - 1, 2}, Range{5, 600000}, Range{bytes.size() - 1, 1}, Range{0, bytes.size()}}) {
    std::string got;
    ASSERT_TRUE(
        store().read_range(id, range.first, range.length, [&](const char* d, std::size_t n) { got.append(d, n); }));
    EXPECT_EQ(got, bytes.substr(range.first, range.length)) << range.first << "+" << range.length;
  }
  auto ignore = [](const char*, std::size_t) {};
  // Two bytes from the last position reach one past the end. That throws instead of giving a
  // shorter result, while an unknown object is reported by returning false.
  EXPECT_THROW(store().read_range(id, bytes.size() - 1, 2, ignore), std::out_of_range);
  EXPECT_FALSE(store().read(new_object_id(), ignore));
  // Text that is not an object id gets the same answer as a missing object; it is not followed as
  // a path.
  EXPECT_FALSE(store().read("../etc/passwd", ignore));
  EXPECT_FALSE(store().presigned_get(id, {"a.txt", "text/plain"}, std::chrono::seconds(60)));
}

TEST_F(LocalContent, ListsCommittedObjectsAndUploadsInFlightApart) {
  auto done = store().begin_upload();
  done->write("abc", 3);
  const auto id = done->commit();
  // This handle has to stay alive until the checks below, since destroying an uncommitted upload
  // removes it.
  auto pending = store().begin_upload();
  pending->write("xy", 2);

  std::vector<ObjectInfo> listed;
  store().list([&](const ObjectInfo& object) { listed.push_back(object); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, id);
  EXPECT_EQ(listed[0].size, 3u);
  EXPECT_LE(Clock::now() - listed[0].modified, std::chrono::minutes(1));

  auto in_flight = store().uploads_in_flight();
  ASSERT_EQ(in_flight.size(), 1u);
  EXPECT_NE(in_flight[0].id, id);
  // The upload is ended by its id while its handle still exists, so the handle's destructor later
  // runs on an upload that is already gone.
  store().abort_upload(in_flight[0]);
  EXPECT_TRUE(store().uploads_in_flight().empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(LocalContent, AbandonOrDestructionLeavesNothingAndRemoveDeletes) {
  // The first round calls abandon(), the second destroys the handle; both must leave no upload in
  // flight.
  for (bool destroy : {false, true}) {
    auto upload = store().begin_upload();
    upload->write("partial", 7);
    if (destroy)
      upload.reset();
    else
      upload->abandon();
    EXPECT_TRUE(store().uploads_in_flight().empty()) << destroy;
    // After reset() the pointer is null, so only the abandoned upload can be asked to commit,
    // which must throw.
    if (upload) {
      EXPECT_THROW(upload->commit(), std::logic_error);
    }
  }
  auto upload = store().begin_upload();
  upload->write("kept", 4);
  const auto id = upload->commit();
  upload->abandon();  // after commit: the object stays
  EXPECT_EQ(read_all(id), "kept");
  store().remove(id);
  EXPECT_FALSE(store().read(id, [](const char*, std::size_t) {}));
  store().remove(id);  // already gone: no error
  std::size_t count = 0;
  store().list([&](const ObjectInfo&) { ++count; });
  EXPECT_EQ(count, 0u);
}

TEST_F(LocalContent, CopiesAreNewDurableObjectsWithTheSameBytes) {
  // Empty, one byte, just over 1 MiB with an uneven end, and 9 MiB, so that both tiny and large
  // copies are covered.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024 * 1024 + 17}, std::size_t{9 << 20}}) {
    const auto bytes = random_bytes(size, static_cast<unsigned>(size));
    auto upload = store().begin_upload();
    upload->write(bytes.data(), bytes.size());
    const auto id = upload->commit();
    const auto copied = store().copy(id, size);
    EXPECT_NE(copied, id);
    EXPECT_EQ(read_all(copied), bytes) << size;
    // The source goes before the second read, so a copy that still depended on it would fail here.
    store().remove(id);
    EXPECT_EQ(read_all(copied), bytes) << size << ": the copy outlives its source";
    // Both objects of each round are removed, so the count at the end can show only what the
    // failed copy left.
    store().remove(copied);
  }
  // A missing object is an error that leaves nothing behind.
  EXPECT_THROW(store().copy(new_object_id(), 3), std::system_error);
  EXPECT_TRUE(store().uploads_in_flight().empty());
  std::size_t count = 0;
  store().list([&](const ObjectInfo&) { ++count; });
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace redar::content
