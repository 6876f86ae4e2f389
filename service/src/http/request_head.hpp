#pragma once
// The head of an HTTP/1.1 request (request line and header fields), checked as its bytes arrive and
// before a worker takes the request: its size, its line length and its number of fields are
// bounded, and the body's framing is read so that the body can be held to its route's limit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace redar::http {

struct HeadLimits {
  std::size_t max_bytes = 32 * 1024;  // the whole head, blank line included
  std::size_t max_line = 8 * 1024;    // one line without its CRLF
  std::size_t max_fields = 100;       // header fields
};

struct RequestHead {
  enum class State { Incomplete, Complete, Refused } state = State::Incomplete;
  std::size_t size = 0;  // bytes of the head, the blank line included (Complete)
  std::string method;
  std::string path;  // the target up to '?', as sent
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  int status = 0;  // Refused: 400, 414 or 431
  std::string problem;

  bool has_body() const { return chunked || content_length.value_or(0) > 0; }
};

// Reads a head from the start of `bytes` (which may hold less or more than one head).
RequestHead scan_head(std::string_view bytes, const HeadLimits& limits = {});

}  // namespace redar::http
