// Signed download links and the attachment header.
#include <gtest/gtest.h>

#include "auth/links.hpp"

namespace redar {
namespace {

// Repeats one byte through the whole key, so different fills give different keys.
LinkSigner::Key key_of(unsigned char fill) {
  LinkSigner::Key k;
  k.fill(fill);
  return k;
}

// One signature is made for one set of values, then each check changes a single part: uid, blob,
// expiry, the signature text and finally the key.
TEST(Links, SignatureBindsEveryPart) {
  LinkSigner signer(key_of(1));
  auto sig = signer.signature("uid1", "blob1", 1000);
  EXPECT_TRUE(signer.valid("uid1", "blob1", 1000, sig));
  EXPECT_FALSE(signer.valid("uid2", "blob1", 1000, sig));
  EXPECT_FALSE(signer.valid("uid1", "blob2", 1000, sig));  // same uid, other content: dead link
  EXPECT_FALSE(signer.valid("uid1", "blob1", 1001, sig));  // a later expiry cannot be forged
  EXPECT_FALSE(signer.valid("uid1", "blob1", 1000, sig.substr(1)));
  EXPECT_FALSE(signer.valid("uid1", "blob1", 1000, ""));
  EXPECT_FALSE(LinkSigner(key_of(2)).valid("uid1", "blob1", 1000, sig));
}

TEST(Links, PathCarriesUidExpiryAndUrlSafeSignature) {
  LinkSigner signer(key_of(7));
  auto path = signer.path("AbC_-9", "b", 1700000000);
  auto prefix = std::string("/api/download/AbC_-9?expires=1700000000&sig=");
  // Asserted, since the substr below is meaningful only if the path starts with this prefix.
  ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
  auto sig = path.substr(prefix.size());
  // The blob "b" is signed but does not appear in the path, so whoever checks a link has to supply
  // it.
  EXPECT_EQ(sig, signer.signature("AbC_-9", "b", 1700000000));
  EXPECT_EQ(sig.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(Links, ContentDispositionFollowsRfc6266) {
  struct Case {
    std::string name, expected;
  };
  // The plain filename gets one underscore per character, not per byte: é is two bytes but becomes
  // a single _, while filename* encodes both as %C3%A9. Quotes and backslashes are replaced too; a
  // semicolon stays.
  const Case cases[] = {
      {"report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
      {"my file (1).txt", "attachment; filename=\"my file (1).txt\"; filename*=UTF-8''my%20file%20%281%29.txt"},
      {"perché.txt", "attachment; filename=\"perch_.txt\"; filename*=UTF-8''perch%C3%A9.txt"},
      {"a\"b\\c;d", "attachment; filename=\"a_b_c;d\"; filename*=UTF-8''a%22b%5Cc%3Bd"},
      {"日本", "attachment; filename=\"__\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_disposition(c.name), c.expected);
}

}  // namespace
}  // namespace redar
