// The service's request-head scanner on arbitrary bytes: a complete head lies within the bytes and
// the limits, and does not depend on what follows it; no prefix of it is complete; what is still
// incomplete never holds more than the limits allow; a refusal has a status and a reason.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/request_head.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using redar::http::RequestHead;
  const redar::http::HeadLimits limits{.max_bytes = 2048, .max_line = 256, .max_fields = 16};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto head = redar::http::scan_head(bytes, limits);
  switch (head.state) {
    case RequestHead::State::Incomplete:
      check(size <= limits.max_bytes, "an incomplete head within the size limit");
      break;
    case RequestHead::State::Refused:
      check(head.status == 400 || head.status == 414 || head.status == 431, "a refusal's status");
      check(!head.problem.empty(), "a refusal says why");
      break;
    case RequestHead::State::Complete: {
      check(head.size <= size && head.size <= limits.max_bytes, "a complete head within the bytes and the limit");
      check(bytes.substr(0, head.size).ends_with("\r\n\r\n"), "a head ends with a blank line");
      check(!(head.chunked && head.content_length), "one framing");
      check(!head.method.empty() && head.path.find('?') == std::string::npos, "method and path");
      const auto alone = redar::http::scan_head(bytes.substr(0, head.size), limits);
      check(alone.state == RequestHead::State::Complete && alone.size == head.size &&
                alone.content_length == head.content_length && alone.chunked == head.chunked,
            "a head does not depend on what follows it");
      const auto shorter = redar::http::scan_head(bytes.substr(0, head.size - 1), limits);
      check(shorter.state != RequestHead::State::Complete, "no prefix of a head is complete");
      break;
    }
  }
  return 0;
}
