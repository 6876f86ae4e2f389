// The texts of resumable uploads' headers as the routes read them: Upload-Metadata's pairs, the
// Upload-Checksum and the decimal sizes, with what each refuses.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "errors.hpp"
#include "routes/tus_metadata.hpp"

namespace redar {
namespace {

using Pairs = std::map<std::string, std::string>;

TEST(TusHeaders, MetadataPairsDecodeOrAreRefused) {
  struct Case {
    const char* header;
    // An empty map and no map differ: an empty header is accepted with no pairs, nullopt expects a
    // throw.
    std::optional<Pairs> pairs;  // none: refused
  };
  // Commas part the pairs and a space parts key from base64 value; a key alone gets an empty
  // value. Spaces around a pair are dropped, and one trailing comma is tolerated, while an empty
  // pair between two others is not.
  const Case cases[] = {
      {"", Pairs{}},
      {"filename d29ybGQudHh0", Pairs{{"filename", "world.txt"}}},
      {"filename d29ybGQudHh0,is_confidential", Pairs{{"filename", "world.txt"}, {"is_confidential", ""}}},
      {" filename d29ybGQudHh0 , filetype dGV4dC9wbGFpbg== ",
       Pairs{{"filename", "world.txt"}, {"filetype", "text/plain"}}},
      {"name w6nDqA==", Pairs{{"name", "\xc3\xa9\xc3\xa8"}}},
      {"filename d29ybGQudHh0,", Pairs{{"filename", "world.txt"}}},
      {"a YQ==,a Yg==", std::nullopt},  // a key twice
      {"filename !!!", std::nullopt},   // not base64
      {"filename d29y bGQ=", std::nullopt},
      {"a YQ==,,b Yg==", std::nullopt},  // an empty pair
      {"k\x01y YQ==", std::nullopt},     // a control character in the key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    if (c.pairs) {
      EXPECT_EQ(tus::parse_metadata(c.header), *c.pairs);
    } else {
      EXPECT_THROW(tus::parse_metadata(c.header), ServiceError);
    }
  }
}

TEST(TusHeaders, ChecksumsNameTheirAlgorithmAndADigestOfItsLength) {
  // Starts false so that the first call has to set it.
  bool known = false;
  auto sha1 = tus::parse_checksum("sha1 qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", known);
  EXPECT_TRUE(known);
  EXPECT_EQ(sha1.algorithm, content::ChecksumAlgorithm::sha1);
  EXPECT_EQ(sha1.digest.size(), 20u);
  auto sha256 = tus::parse_checksum("sha256 47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", known);
  EXPECT_TRUE(known);
  EXPECT_EQ(sha256.algorithm, content::ChecksumAlgorithm::sha256);
  // The cast matters where char is signed: 0xe3 would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(sha256.digest[0]), 0xe3);  // the SHA-256 of nothing
  // An unknown algorithm does not throw; the flag, still true from the call before, must be
  // cleared.
  tus::parse_checksum("md5 1B2M2Y8AsgTpgAmY7PhCfg==", known);
  EXPECT_FALSE(known);
  // The sha256 row carries a 20-byte SHA-1 digest, valid base64 but not the 32 bytes its algorithm
  // needs.
  for (const char* bad : {"sha1", "sha1 ", " sha1 qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", "sha256 qZk+NkcGgWq6PiVxeFDCbJzQ2J0=",
                          "sha1 not-base64"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(tus::parse_checksum(bad, known), ServiceError);
  }
}

TEST(TusHeaders, SizesAreDecimalDigitsOnly) {
  EXPECT_EQ(tus::parse_size("0", "x"), 0u);
  EXPECT_EQ(tus::parse_size("123456789012345678", "x"), 123456789012345678u);
  // The last one has 19 digits and is refused although it would fit in 64 bits, while the 18
  // digits above pass.
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "1e3", "0x10", "1234567890123456789"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(tus::parse_size(bad, "x"), ServiceError);
  }
}

}  // namespace
}  // namespace redar
