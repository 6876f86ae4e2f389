// Name rules, search folding and the numbering of taken names.
#include <gtest/gtest.h>

#include "routes/upload.hpp"
#include "store/names.hpp"

namespace redar {
namespace {

TEST(Names, AcceptsAndRefuses) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"report.pdf", true},
      {" spaced ", true},             // kept exactly as typed
      {"perché è così", true},        // UTF-8
      {"\"quoted\" \\ .. *?", true},  // back slash, quotes and dots inside a name are plain characters
      {"...", true},
      {".hidden", true},
      {"a/b", false},  // a sync client maps names to paths: no separator, no "." or ".."
      {"/", false},
      {".", false},
      {"..", false},
      {std::string(255, 'x'), true},
      {"", false},
      {"   ", false},
      {"\xC2\xA0\xE3\x80\x80", false},  // no-break space and ideographic space only
      {std::string(256, 'x'), false},
      {"line\nbreak", false},
      {"tab\there", false},
      {std::string("nul\0x", 5), false},
      {"del\x7F", false},
      {"c1\xC2\x85", false},    // NEL, a C1 control
      {"bad\xC3", false},       // truncated sequence
      {"\xC0\xAF", false},      // overlong slash
      {"\xED\xA0\x80", false},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(!names::problem(c.name).has_value(), c.ok) << c.name;
}

TEST(Names, FoldsCaseBeyondAscii) {
  EXPECT_EQ(names::fold("ÈCOLE Ärger ŁÓDŹ ΣΟΦΙΑ ПРИВЕТ Ÿ"), "ècole ärger łódź σοφια привет ÿ");
  EXPECT_EQ(names::fold("×÷ 123 _-"), "×÷ 123 _-");
}

TEST(Names, NumbersTakenNamesBeforeTheExtension) {
  EXPECT_EQ(names::numbered("report.pdf", true, 1), "report (1).pdf");
  EXPECT_EQ(names::numbered("archive.tar.gz", true, 2), "archive.tar (2).gz");
  EXPECT_EQ(names::numbered(".bashrc", true, 1), ".bashrc (1)");
  EXPECT_EQ(names::numbered("README", true, 3), "README (3)");
  EXPECT_EQ(names::numbered("v1.2", false, 1), "v1.2 (1)");  // a folder has no extension
}

TEST(Upload, CleansMediaTypesAndFormFileNames) {
  EXPECT_EQ(clean_media_type("image/PNG"), "image/png");
  EXPECT_EQ(clean_media_type("text/plain; charset=utf-8"), "text/plain");
  EXPECT_EQ(clean_media_type("application/vnd.ms-excel"), "application/vnd.ms-excel");
  for (const char* bad : {"", "text", "/x", "text/", "te xt/plain", "text/html\r\nX: y", "a/b/c"})
    EXPECT_EQ(clean_media_type(bad), "application/octet-stream") << bad;
  EXPECT_EQ(decode_form_filename("say %22hi%22.txt"), "say \"hi\".txt");
  EXPECT_EQ(decode_form_filename("a%0Ab"), "a\nb");
  EXPECT_EQ(decode_form_filename("100%25 %41.txt"), "100%25 %41.txt");
}

}  // namespace
}  // namespace redar
