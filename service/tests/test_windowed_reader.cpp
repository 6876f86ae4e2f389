// Reading an object in an answer's small pieces through windows: the bytes of any piece, in order
// or not, are the object's, and pieces in order cost one read of the store per window.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "store/content/local.hpp"
#include "store/content/windowed_reader.hpp"

namespace redar::content {
namespace {

namespace fs = std::filesystem;

// The real local store, with a count of the ranged reads asked of it.
class CountingStore final : public Store {
 public:
  explicit CountingStore(const fs::path& dir) : local_(dir) {}
  std::unique_ptr<Upload> begin_upload() const override { return local_.begin_upload(); }
  bool read(const std::string& id, const Sink& sink) const override { return local_.read(id, sink); }
  bool read_range(const std::string& id, std::uint64_t first, std::uint64_t length, const Sink& sink) const override {
    ++ranged_reads;
    return local_.read_range(id, first, length, sink);
  }
  void remove(const std::string& id) const override { local_.remove(id); }
  std::string copy(const std::string& id, std::uint64_t size) const override { return local_.copy(id, size); }
  void list(const std::function<void(const ObjectInfo&)>& each) const override { local_.list(each); }
  std::vector<UploadInFlight> uploads_in_flight() const override { return local_.uploads_in_flight(); }
  void abort_upload(const UploadInFlight& upload) const override { local_.abort_upload(upload); }
  std::optional<UploadProgress> progress(const UploadInFlight& upload) const override {
    return local_.progress(upload);
  }
  std::optional<std::string> presigned_get(const std::string& id, const DownloadAs& as,
                                           std::chrono::seconds ttl) const override {
    return local_.presigned_get(id, as, ttl);
  }
  mutable int ranged_reads = 0;

 private:
  LocalStore local_;
};

class WindowedReading : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("redar-windowed-" + new_object_id());
    fs::create_directories(dir_);
    store_ = std::make_unique<CountingStore>(dir_);
    std::mt19937 random(5);
    bytes_.resize(3 * 1024 * 1024 + 1234);
    for (auto& c : bytes_) c = static_cast<char>(random());
    auto upload = store_->begin_upload();
    upload->write(bytes_.data(), bytes_.size());
    id_ = upload->commit();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::unique_ptr<CountingStore> store_;
  std::string bytes_, id_;
};

TEST_F(WindowedReading, PiecesInOrderCostOneReadPerWindow) {
  WindowedReader reader(*store_, id_, bytes_.size());
  std::string got;
  char piece[16 * 1024];
  for (std::size_t n; (n = reader.read(got.size(), piece, sizeof piece)) > 0;) got.append(piece, n);
  EXPECT_TRUE(got == bytes_);
  EXPECT_EQ(store_->ranged_reads, 4);  // 3 MiB and a bit, in 1 MiB windows
  EXPECT_EQ(reader.read(bytes_.size(), piece, sizeof piece), 0u);
  EXPECT_EQ(reader.read(bytes_.size() + 10, piece, sizeof piece), 0u);
}

TEST_F(WindowedReading, PiecesAnywhereGiveTheObjectsBytes) {
  WindowedReader reader(*store_, id_, bytes_.size(), 100 * 1024);
  struct Piece {
    std::uint64_t offset;
    std::size_t size;
  };
  // Across window ends (one spans three windows), backwards, the last byte, past the end.
  for (auto p : {Piece{2'000'000, 5000}, Piece{102'390, 100}, Piece{0, 1}, Piece{bytes_.size() - 1, 10},
                 Piece{1'999'999, 1}, Piece{bytes_.size() - 3000, 300'000}, Piece{150'000, 250'000}}) {
    std::string out(p.size, '\0');
    const auto n = reader.read(p.offset, out.data(), out.size());
    EXPECT_EQ(n, std::min<std::size_t>(p.size, bytes_.size() - p.offset)) << p.offset;  // short only at the end
    EXPECT_TRUE(out.substr(0, n) == bytes_.substr(p.offset, n)) << p.offset;
  }
}

TEST_F(WindowedReading, AnObjectShorterThanItsRowOrGoneIsAnError) {
  char piece[1000];
  WindowedReader longer(*store_, id_, bytes_.size() + 1, 64 * 1024);
  EXPECT_EQ(longer.read(0, piece, sizeof piece), sizeof piece);  // the first window is whole
  EXPECT_THROW(longer.read(bytes_.size() - 10, piece, sizeof piece), std::exception);
  store_->remove(id_);
  WindowedReader gone(*store_, id_, bytes_.size());
  EXPECT_THROW(gone.read(0, piece, sizeof piece), std::exception);
}

}  // namespace
}  // namespace redar::content
