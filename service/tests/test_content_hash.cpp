// The content hash, inline for small files and on its own thread past the threshold, against
// a digest of the same bytes computed apart, for sizes around the threshold and the block size and
// for pieces of several sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "digests.hpp"
#include "store/content/upload_record.hpp"
#include "store/content_hash.hpp"

namespace redar {
namespace {

TEST(ContentHash, IsTheSha256OfTheBytesWhateverTheirPieces) {
  constexpr std::uint64_t kFrom = ContentHasher::kThreadFrom;
  constexpr std::size_t kBlock = ContentHasher::kBlockSize;
  std::mt19937_64 random(7);
  std::string bytes(kFrom + 5 * kBlock + 3, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  const std::size_t sizes[] = {0, 1, kBlock, kFrom, kFrom + 1, kFrom + kBlock, bytes.size()};
  const std::size_t pieces[] = {1000, kBlock, kBlock + 17, 3 * kBlock, kFrom + 1};
  for (auto total : sizes) {
    const auto content = bytes.substr(0, total);
    const auto expected = testing::sha256_hex(content);
    for (auto piece : pieces) {
      if (piece == 1000 && total > kFrom + kBlock) continue;  // enough small pieces below
      SCOPED_TRACE("total " + std::to_string(total) + ", pieces of " + std::to_string(piece));
      ContentHasher hasher;
      for (std::size_t at = 0; at < total; at += piece) hasher.add(content.data() + at, std::min(piece, total - at));
      EXPECT_EQ(hasher.finish(), expected);
    }
  }
  // Given up halfway (an upload refused or cut off): the thread ends with the hasher.
  ContentHasher abandoned;
  abandoned.add(bytes.data(), bytes.size());
}

// A resumable upload's hash saved after any number of bytes and taken up again (as another process
// would, from the saved bytes alone) gives the digest of the whole, for cuts inside a block, at its
// edges and past several blocks, and a saved state of another form is not taken.
TEST(ContentHash, ASavedStateTakenUpAgainGivesTheWholeDigest) {
  std::mt19937_64 random(11);
  std::string bytes(3 * 64 * 1024 + 77, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  const auto expected = testing::sha256_hex(bytes);
  const std::size_t cuts[] = {0, 1, 63, 64, 65, 1000, 64 * 1024, bytes.size() - 1, bytes.size()};
  for (auto cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    content::ContentHash first;
    first.update(bytes.data(), cut);
    EXPECT_EQ(first.hex(), testing::sha256_hex(bytes.substr(0, cut)));  // and the state goes on unchanged
    const std::string saved = first.save();
    auto again = content::ContentHash::load(saved);
    ASSERT_TRUE(again);
    again->update(bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(again->hex(), expected);
    // Twice from the same saved state: the save is a copy, not shared.
    auto twice = content::ContentHash::load(saved);
    twice->update(bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(twice->hex(), expected);
  }
  const auto saved = content::ContentHash().save();
  EXPECT_FALSE(content::ContentHash::load(saved.substr(1)));
  EXPECT_FALSE(content::ContentHash::load(std::string(saved.size(), '\xff')));
}

}  // namespace
}  // namespace redar
