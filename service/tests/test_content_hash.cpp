// The content hash, inline for small files and on its own thread past the threshold, against
// a digest of the same bytes computed apart, for sizes around the threshold and the block size and
// for pieces of several sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "digests.hpp"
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

}  // namespace
}  // namespace redar
