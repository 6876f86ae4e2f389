// Serving the embedded content: paths, fallbacks, damaged entries, headers, decoding.
#include <gtest/gtest.h>

#include "generators.hpp"
#include "redar/runtime/content.hpp"
#include "test_support.hpp"

namespace redar::rt {
namespace {

using test::kDocument;
using test::kModule;
using test::kPolicy;

// The true allows the policy to be extended for each document.
// FallsBackThroughHtmlAndIndexCandidates uses the same policy with false and expects it back
// unchanged.
const ContentPolicy kConfigured{kPolicy, true};

struct ServeCase {
  const char* url;
  bool document;  // otherwise the module
};

class Serving : public ::testing::TestWithParam<ServeCase> {};

TEST_P(Serving, AnswersWithTheDocumentOrTheModule) {
  // Static, so the table is built once and shared by all the parameter runs; the tests only read
  // it. The last entry is marked true and holds text that is no brotli stream, so it must fail
  // when it is decompressed.
  static const test::TestAssets assets({{"/index.html", kDocument},
                                        {"/assets/index-CY6lyU7y.js", kModule},
                                        {"/assets/damaged.js", "not brotli at all", true}});
  const auto response = handleContentRequest(assets.table(), kConfigured, GetParam().url);
  EXPECT_EQ(response.status, 200);
  // header() gives a null pointer for a header that is not there, so this ASSERT has to come
  // before the value is read.
  ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), "redar://localhost");
  if (GetParam().document) {
    EXPECT_EQ(*response.header("Content-Type"), "text/html");
    ASSERT_NE(response.header("Content-Security-Policy"), nullptr);
    EXPECT_NE(response.body.find("<div id=\"root\">"), std::string::npos);
    // The placeholder in the stored document must be replaced before sending. The header count
    // then pins the answer to origin, type and policy, with nothing added.
    EXPECT_EQ(response.body.find("__REDAR_STYLE_NONCE__"), std::string::npos);
    EXPECT_EQ(response.headers.size(), 3u);
  } else {
    EXPECT_EQ(*response.header("Content-Type"), "text/javascript");
    EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
    // The module must come back byte for byte and without a policy, which is meant for documents;
    // hence two headers and not three.
    EXPECT_EQ(response.body, kModule);
    EXPECT_EQ(response.headers.size(), 2u);
  }
}

// The look-up works on the decoded path: %61 is "a", %43 is "C", %55 is "U", %37 is "7", and %2F
// counts as a slash. A query, a fragment or a slash at the end makes no difference. A path that
// names nothing, such as /settings/profile, gets the document with status 200, not an error.
INSTANTIATE_TEST_SUITE_P(Paths, Serving,
                         ::testing::Values(ServeCase{"redar://localhost", true}, ServeCase{"redar://localhost/", true},
                                           ServeCase{"redar://localhost/index.html", true},
                                           ServeCase{"redar://localhost/index.html/", true},
                                           ServeCase{"redar://localhost/index", true},
                                           ServeCase{"redar://localhost/settings/profile", true},
                                           ServeCase{"redar://localhost/?next=/x#top", true},
                                           // another origin: the path counts as empty
                                           ServeCase{"https://example.test/assets/index-CY6lyU7y.js", true},
                                           // a damaged entry counts as absent: the document answers
                                           ServeCase{"redar://localhost/assets/damaged.js", true},
                                           ServeCase{"redar://localhost/assets/index-CY6lyU7y.js", false},
                                           ServeCase{"redar://localhost/assets/index-CY6lyU7y.js?v=2", false},
                                           ServeCase{"redar://localhost/assets/index-CY6lyU7y.js#part", false},
                                           ServeCase{"redar://localhost/assets/index-CY6lyU7y.js/", false},
                                           ServeCase{"redar://localhost/%61ssets/index-%43Y6ly%55%37y.js", false},
                                           ServeCase{"redar://localhost/assets%2Findex-CY6lyU7y.js", false}));

TEST(Serving, FallsBackThroughHtmlAndIndexCandidates) {
  const test::TestAssets assets({{"/about.html", "<!doctype html><p>about</p>"},
                                 {"/docs/index.html", "<!doctype html><p>docs</p>"},
                                 {"/index.html", kDocument}});
  // /about has no entry of its own and is found as /about.html; /docs/ is found as
  // /docs/index.html. Both must win over the root document, which would otherwise answer.
  EXPECT_NE(handleContentRequest(assets.table(), {}, "redar://localhost/about").body.find("about"), std::string::npos);
  EXPECT_NE(handleContentRequest(assets.table(), {}, "redar://localhost/docs/").body.find("docs"), std::string::npos);
  // Without a configured policy a document goes out without the header.
  EXPECT_EQ(handleContentRequest(assets.table(), {}, "redar://localhost/").header("Content-Security-Policy"), nullptr);
  // A policy that is not to be extended is sent as configured, placeholders untouched.
  const auto plain = handleContentRequest(assets.table(), {kPolicy, false}, "redar://localhost/");
  EXPECT_EQ(*plain.header("Content-Security-Policy"), kPolicy);
}

TEST(Serving, AnswersFiveHundredNamingThePathWhenNothingResolves) {
  // The root document is present but damaged, so even the last fallback fails. The intact module
  // must not be served in its place.
  const test::TestAssets assets({{"/assets/index-CY6lyU7y.js", kModule}, {"/index.html", "x", true}});
  const auto response = handleContentRequest(assets.table(), kConfigured, "redar://localhost/settings/%C3%A9t%C3%A9");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(*response.header("Content-Type"), "text/plain");
  EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), "redar://localhost");
  EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
  // The path appears decoded: each %C3%A9 of the address is the two bytes of one accented letter
  // in the body.
  EXPECT_NE(response.body.find("/settings/\xC3\xA9t\xC3\xA9"), std::string::npos) << response.body;
}

TEST(Decoding, PercentDecodingReplacesInvalidUtf8) {
  // EF BF BD is the replacement character U+FFFD. In "/%C3(" the lead byte lacks its second byte
  // and is replaced, while the bracket survives. "%zz" and "%4" are not complete escapes and stay
  // as typed.
  const std::pair<const char*, const char*> cases[] = {
      {"/a%20b", "/a b"},   {"/%E2%82%AC", "/\xE2\x82\xAC"}, {"/%FF", "/\xEF\xBF\xBD"}, {"/%C3(", "/\xEF\xBF\xBD("},
      {"/%zz%4", "/%zz%4"}, {"/%e2%82", "/\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percentDecode(input), expected) << input;
}

TEST(Decoding, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
  // The count of replacements is the point. F0 9F 98 is a good start of a four-byte character, so
  // the three bytes become one replacement. After ED the byte A0 is not allowed, so ED, A0 and 80
  // are replaced one by one.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead bytes are never valid
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98!", "\xEF\xBF\xBD!"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(toValidUtf8(input), expected);
}

TEST(MediaTypes, ContentComesBeforeTheExtension) {
  // The name says script, but the content begins like HTML and wins; the line break before it and
  // the capitals do not matter. The extension decides only when the content is not recognised, as
  // for index.js and style.css.
  EXPECT_EQ(mediaTypeFor("assets/x.js", "\n<!DOCTYPE html><html>"), "text/html");
  EXPECT_EQ(mediaTypeFor("settings/profile", "<!doctype html>"), "text/html");
  EXPECT_EQ(mediaTypeFor("icon.bin", "\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(mediaTypeFor("assets/index.js", "export const a = 1;"), "text/javascript");
  EXPECT_EQ(mediaTypeFor("style.css", "body{}"), "text/css");
  EXPECT_EQ(mediaTypeFor("blob", "\x01\x02"), "application/octet-stream");
}

TEST(Generator, HashSourceIsBase64OfTheSha256Digest) {
  // The single quotes belong to the result, because a policy header needs them around a hash
  // source.
  EXPECT_EQ(tools::sha256HashSource("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(tools::sha256HashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(Generator, DamagedStreamsAreRejected) {
  const test::TestAssets assets({{"/a.js", kModule}});
  const auto& entry = assets.table().entries[0];
  // The intact stream is checked first, so the two failures below can only come from the damage
  // done to it.
  EXPECT_EQ(brotliDecompress(entry.compressed), kModule);
  // One byte short, the stream has no proper end. The result must be empty, not the part decoded
  // so far.
  std::vector<std::uint8_t> truncated(entry.compressed.begin(), entry.compressed.end() - 1);
  EXPECT_FALSE(brotliDecompress(truncated));
  std::vector<std::uint8_t> trailing(entry.compressed.begin(), entry.compressed.end());
  // A single byte after a complete stream is refused as well: an entry has to be exactly one
  // stream.
  trailing.push_back(0);
  EXPECT_FALSE(brotliDecompress(trailing));
}

}  // namespace
}  // namespace redar::rt
