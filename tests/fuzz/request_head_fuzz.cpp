// The service's judgement of request heads on arbitrary bytes (its own limits and framing rules,
// then the HTTP parser's reading): a taken head lies within the bytes and the limits, does not
// depend on what follows it, and the parser read the same method, target and framing; no prefix of
// it is taken; what is still incomplete never holds more than the limits allow; a refusal has a
// status and a reason.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/head_judge.hpp"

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
  redar::http::HeadParser parser;
  const auto head = redar::http::judge_head(bytes, limits, parser);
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
      check(parser.is_header_done(), "the parser read the whole head");
      const auto& message = parser.get();
      check(std::string_view(message.method_string().data(), message.method_string().size()) == head.method,
            "the parser read the same method");
      const auto target = std::string_view(message.target().data(), message.target().size());
      check(target.substr(0, target.find('?')) == head.path, "the parser read the same target");
      check(parser.chunked() == head.chunked, "the parser read the same framing");
      redar::http::HeadParser again;
      const auto alone = redar::http::judge_head(bytes.substr(0, head.size), limits, again);
      check(alone.state == RequestHead::State::Complete && alone.size == head.size &&
                alone.content_length == head.content_length && alone.chunked == head.chunked,
            "a head does not depend on what follows it");
      redar::http::HeadParser shorter_parser;
      const auto shorter = redar::http::judge_head(bytes.substr(0, head.size - 1), limits, shorter_parser);
      check(shorter.state != RequestHead::State::Complete, "no prefix of a head is complete");
      break;
    }
  }
  return 0;
}
