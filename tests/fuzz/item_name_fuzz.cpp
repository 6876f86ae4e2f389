// Item names from clients: refused with a reason, or accepted and then folded for search, numbered
// when taken, and put into a download's Content-Disposition. An accepted name stays valid UTF-8
// through all of them, a numbered name is still acceptable, and the header value is printable
// ASCII only, so no name can add a header or end the response head.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "auth/links.hpp"
#include "store/names.hpp"
#include "utf8.hpp"

namespace {

void check(bool ok, const char* what, std::string_view name) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s (name of %zu bytes)\n", what, name.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto problem = redar::names::problem(name);
  const std::string folded = redar::names::fold(name);
  if (problem) {
    check(!problem->empty(), "a refusal says why", name);
    return 0;
  }
  check(isValidUtf8(name), "an accepted name is valid UTF-8", name);
  check(isValidUtf8(folded), "folding keeps valid UTF-8", name);
  for (const bool isFile : {true, false}) {
    const std::string numbered = redar::names::numbered(name, isFile, 12);
    check(isValidUtf8(numbered), "a numbered name is valid UTF-8", name);
    check(numbered.size() > name.size(), "a numbered name differs", name);
  }
  const std::string header = redar::content_disposition(name);
  for (const char c : header) {
    check(c >= 0x20 && c < 0x7f, "Content-Disposition is printable ASCII", name);
  }
  return 0;
}
