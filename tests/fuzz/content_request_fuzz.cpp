// Any address the web view may ask for is answered: 200 with the document, an asset or the
// fallback, or 500 naming the path; never a crash. Headers carry no control characters, a document
// always gets a policy whose nonces match the ones written into it, and every body that is text
// for the page stays valid UTF-8.
#include <brotli/encode.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "redar/runtime/content.hpp"
#include "utf8.hpp"

namespace rt = redar::rt;

namespace {

// Compresses through one buffer sized for the worst case: size goes in as the buffer's capacity
// and comes back as the number of bytes written, which the final resize cuts the buffer to.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
    std::abort();
  }
  out.resize(size);
  return out;
}

// Members are initialised in the order they are declared, so the compressed bodies have to stay
// above entries, and entries and hashes above table.
struct Fixture {
  std::vector<std::uint8_t> document = compress(
      "<!doctype html><html><head><style nonce=\"__REDAR_STYLE_NONCE__\">body{}</style>"
      "<script type=\"module\" nonce=\"__REDAR_SCRIPT_NONCE__\" src=\"/assets/index-a1.js\"></script>"
      "</head><body><div id=\"root\"></div></body></html>");
  std::vector<std::uint8_t> sub = compress("<!doctype html><title>sub</title>");
  std::vector<std::uint8_t> script = compress("export const x = 1;\n");
  // These bytes bypass compress(), so /broken.html hands the handler a body the encoder did not
  // make.
  std::vector<std::uint8_t> damaged{0x1b, 0xff, 0x00, 0x12, 0x34};
  std::vector<rt::AssetEntry> entries{
      {"/index.html", document}, {"/sub/index.html", sub}, {"/assets/index-a1.js", script}, {"/broken.html", damaged}};
  std::vector<std::string_view> hashes{"'sha256-AAAA'"};
  rt::AssetTable table{entries, hashes, {}};
  rt::ContentPolicy policy{std::string("default-src 'self'; script-src 'self'; style-src 'self'"), true};
};

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer records the abort as a
// crash and keeps the input.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool hasControl(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and count as a control character
    // without the cast; with it the byte is 195 and passes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for the later ones, so the compression is not repeated for
  // each run.
  static Fixture fixture;
  const std::string tail(reinterpret_cast<const char*>(data), size);
  const std::string url = std::string(rt::kInternalOrigin) + tail;

  check(isValidUtf8(rt::percentDecode(tail)), "percent-decoding gives valid UTF-8");
  check(isValidUtf8(rt::toValidUtf8(tail)), "repairing gives valid UTF-8");

  const rt::ContentResponse response = rt::handleContentRequest(fixture.table, fixture.policy, url);
  check(response.status == 200 || response.status == 500, "status is 200 or 500");
  const std::string* type = response.header("Content-Type");
  // Has to come before the media type is examined below, which dereferences the pointer.
  check(type != nullptr && !type->empty(), "every answer has a media type");
  for (const auto& [name, value] : response.headers) check(!hasControl(name) && !hasControl(value), "clean headers");

  if (response.status == 200 && type->starts_with("text/html")) {
    check(isValidUtf8(response.body), "a document is valid UTF-8");
    const std::string* policy = response.header("Content-Security-Policy");
    check(policy != nullptr, "a document carries its policy");
    check(response.body.find("__REDAR_") == std::string::npos, "no placeholder is left");
    // Each nonce written into the document is one the policy admits.
    for (std::size_t at = response.body.find("nonce=\""); at != std::string::npos;
         at = response.body.find("nonce=\"", at + 1)) {
      // Skips the 7 characters of nonce=" to the value: a match at 40 with the value abc gives
      // start 47, end 50 and the source 'nonce-abc'.
      const auto start = at + 7;
      const auto end = response.body.find('"', start);
      check(end != std::string::npos, "nonce attribute closed");
      // The closing quote is part of the search, so a nonce that is merely the beginning of an
      // admitted one does not match.
      const std::string source = "'nonce-" + response.body.substr(start, end - start) + "'";
      check(policy->find(source) != std::string::npos, "the policy admits the document's nonces");
    }
  }
  return 0;
}
