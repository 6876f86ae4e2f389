// Extending the content security policy with fresh nonces and the module's hash source.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "redar/runtime/content.hpp"
#include "test_support.hpp"

namespace redar::rt {
namespace {

// Returns the digits of the nonces in one directive, in policy order, or an empty list when the
// directive is absent. The space added to the name keeps "script-src" from matching a longer name
// such as "script-src-elem".
std::vector<std::string> nonceSources(const std::string& policy, const std::string& directive) {
  std::vector<std::string> nonces;
  const auto start = policy.find(directive + " ");
  if (start == std::string::npos) return nonces;
  // For the last directive no semicolon is found, so the count becomes npos minus start. That is
  // still larger than what remains, and substr cuts it at the end of the string.
  const std::string text = policy.substr(start, policy.find(';', start) - start);
  const std::regex nonce("'nonce-([0-9]+)'");
  // The iterator refers to both the text and the regex while it runs, so both are named locals
  // that outlive the loop. Group 1 holds the digits without the quotes and prefix.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), nonce); it != std::sregex_iterator(); ++it) {
    nonces.push_back((*it)[1]);
  }
  return nonces;
}

// Returns the directive's name and sources without the closing semicolon, or an empty string when
// it is absent, so a comparison checks the whole source list and its order.
std::string directive(const std::string& policy, const std::string& name) {
  const auto start = policy.find(name + " ");
  if (start == std::string::npos) return {};
  return policy.substr(start, policy.find(';', start) - start);
}

// The test policy has no script-src, so the expected one is built from 'self' plus the hash. The
// style nonce must be the same in the policy and in the document text, or the browser would not
// match the element to its source.
TEST(Policy, ScriptSrcHoldsSelfAndTheModuleHashAndStyleSrcTheDocumentsNonce) {
  const std::string_view hashes[] = {"'sha256-abc='"};
  const auto out = extendPolicy(test::kPolicy, test::kDocument, hashes);
  EXPECT_EQ(directive(out.policy, "script-src"), "script-src 'self' 'sha256-abc='");
  EXPECT_EQ(directive(out.policy, "default-src"), "default-src 'self'");
  EXPECT_EQ(directive(out.policy, "connect-src"),
            "connect-src 'self' https://api.example.test https://*.storage.example.test");
  EXPECT_EQ(directive(out.policy, "img-src"), "img-src 'self' https: data:");

  const auto styleNonces = nonceSources(out.policy, "style-src");
  ASSERT_EQ(styleNonces.size(), 1u);
  EXPECT_EQ(directive(out.policy, "style-src"), "style-src 'self' 'unsafe-inline' 'nonce-" + styleNonces[0] + "'");
  EXPECT_NE(out.text.find("<style nonce=\"" + styleNonces[0] + "\">"), std::string::npos);
  // The nonce must be a decimal number without leading zeros and at most 20 digits long, the
  // length of the largest unsigned 64-bit value.
  EXPECT_TRUE(std::regex_match(styleNonces[0], std::regex("0|[1-9][0-9]{0,19}")));
}

// Two style placeholders and one script placeholder over three rounds give nine nonces. The set
// lives outside the loop, so a repeat within a response or between responses fails the insert.
TEST(Policy, EveryPlaceholderAndEveryResponseGetsItsOwnNonce) {
  const std::string document =
      "<style nonce=\"__REDAR_STYLE_NONCE__\"></style><style nonce=\"__REDAR_STYLE_NONCE__\">"
      "</style><script nonce=\"__REDAR_SCRIPT_NONCE__\"></script>";
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const auto out = extendPolicy("default-src 'self'", document, {});
    const auto styles = nonceSources(out.policy, "style-src");
    const auto scripts = nonceSources(out.policy, "script-src");
    ASSERT_EQ(styles.size(), 2u);
    ASSERT_EQ(scripts.size(), 1u);
    // In text order: the first style element carries the first nonce source.
    EXPECT_EQ(out.text, "<style nonce=\"" + styles[0] + "\"></style><style nonce=\"" + styles[1] +
                            "\"></style><script nonce=\"" + scripts[0] + "\"></script>");
    EXPECT_EQ(directive(out.policy, "script-src"), "script-src 'self' 'nonce-" + scripts[0] + "'");
    for (const auto& nonce : {styles[0], styles[1], scripts[0]}) EXPECT_TRUE(seen.insert(nonce).second) << nonce;
  }
}

// The input has doubled spaces and an empty directive. The expected output shows that the policy
// is tidied even when no source is added, and that no script-src or style-src appears.
TEST(Policy, NothingIsAddedWithoutPlaceholdersOrHashes) {
  const auto out = extendPolicy("  default-src   'self' ;; img-src data: ", "<p>plain</p>", {});
  EXPECT_EQ(out.policy, "default-src 'self'; img-src data:");
  EXPECT_EQ(out.text, "<p>plain</p>");
}

// With a script-src already present, the hashes go after its existing sources in the order given.
TEST(Policy, SelfIsNotRepeatedInAnExistingScriptSrc) {
  const std::string_view hashes[] = {"'sha256-x='", "'sha256-y='"};
  const auto out = extendPolicy("script-src 'self' https://cdn.test", "", hashes);
  EXPECT_EQ(out.policy, "script-src 'self' https://cdn.test 'sha256-x=' 'sha256-y='");
}

// Both addresses lead to the same document, so the nonces can differ only because each request
// makes its own. Each body is checked against its own header, which would catch a nonce replaced
// in one place but not the other.
TEST(Policy, TwoLoadsOfTheDocumentCarryDifferentNoncesMatchingTheirHeaders) {
  const ContentPolicy policy{test::kPolicy, true};
  const auto& table = test::standardAssets().table();
  const auto first = handleContentRequest(table, policy, "redar://localhost/");
  const auto second = handleContentRequest(table, policy, "redar://localhost/index.html");
  const auto firstNonce = nonceSources(*first.header("Content-Security-Policy"), "style-src");
  const auto secondNonce = nonceSources(*second.header("Content-Security-Policy"), "style-src");
  ASSERT_EQ(firstNonce.size(), 1u);
  ASSERT_EQ(secondNonce.size(), 1u);
  EXPECT_NE(firstNonce[0], secondNonce[0]);
  EXPECT_NE(first.body.find("nonce=\"" + firstNonce[0] + "\""), std::string::npos);
  EXPECT_NE(second.body.find("nonce=\"" + secondNonce[0] + "\""), std::string::npos);
  // The module's hash source from the table goes into script-src.
  EXPECT_EQ(directive(*first.header("Content-Security-Policy"), "script-src"),
            "script-src 'self' " + std::string(table.scriptHashesForEveryDocument[0]));
}

}  // namespace
}  // namespace redar::rt
