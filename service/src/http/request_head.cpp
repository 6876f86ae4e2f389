/*
 * Checks a request head in one pass over the bytes given and keeps nothing between calls, so each
 * call starts again from the first byte. scan_head() cuts out the lines and applies the size
 * limits, read_request_line() takes the first line and read_field() the others. The result is
 * Incomplete until the blank line is reached; the first broken rule ends the scan as Refused, with
 * a status and a problem.
 */
#include "http/request_head.hpp"

#include <cctype>

#include "text/ascii.hpp"

namespace redar::http {

namespace {

bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

RequestHead refuse(RequestHead head, int status, std::string problem) {
  head.state = RequestHead::State::Refused;
  head.status = status;
  head.problem = std::move(problem);
  return head;
}

// METHOD SP target SP HTTP/1.x
bool read_request_line(std::string_view line, RequestHead& head) {
  // GET /a?x=1 HTTP/1.1 has its spaces at 3 and 10, which gives the target /a?x=1 and the path /a.
  // A third space would end up in version and fail the comparison below.
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return false;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  auto method = line.substr(0, sp1);
  auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  auto version = line.substr(sp2 + 1);
  for (char c : method)
    if (!token_char(c)) return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  head.method = std::string(method);
  head.path = std::string(target.substr(0, target.find('?')));
  return true;
}

// Content-Length and Transfer-Encoding; false when the framing is ambiguous or not supported.
bool read_field(std::string_view line, RequestHead& head, std::string& problem) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return problem = "a header field has no name", false;
  auto name = line.substr(0, colon);
  for (char c : name)
    if (!token_char(c)) return problem = "a header field name is not valid", false;
  auto value = trim(line.substr(colon + 1));
  for (char c : value)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
      return problem = "a header field value holds a control character", false;
  if (text::iequals(name, "content-length")) {
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the sum below cannot overflow.
    if (value.empty() || value.size() > 18) return problem = "Content-Length is not valid", false;
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return problem = "Content-Length is not valid", false;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A repeated field with the same number is accepted; only a different one is refused.
    if (head.content_length && *head.content_length != n) return problem = "Content-Length is given twice", false;
    head.content_length = n;
  } else if (text::iequals(name, "transfer-encoding")) {
    // The whole value is compared, so a list such as gzip, chunked is refused, as is a second
    // Transfer-Encoding field.
    if (head.chunked || !text::iequals(value, "chunked"))
      return problem = "only the chunked transfer coding is taken", false;
    head.chunked = true;
  }
  return true;
}

}  // namespace

RequestHead scan_head(std::string_view bytes, const HeadLimits& limits) {
  RequestHead head;
  std::size_t pos = 0;
  std::size_t fields = 0;
  for (bool first = true;; first = false) {
    auto nl = bytes.find('\n', pos);
    std::size_t line_end = nl == std::string_view::npos ? bytes.size() : nl;
    // The line so far (a partial one included) must stay within the limits.
    std::size_t length = line_end - pos;
    // The extra 1 is for the CR, which is still part of length here: with max_line at 8192, 8192
    // characters and a CR pass.
    if (length > limits.max_line + 1)
      return first ? refuse(head, 414, "the request line is too long") : refuse(head, 431, "a header line is too long");
    // Once a newline is found, only the bytes up to it count, so a body behind the head does not
    // use up max_bytes.
    if ((nl == std::string_view::npos ? bytes.size() : nl + 1) > limits.max_bytes)
      return refuse(head, 431, "the request head is too large");
    if (nl == std::string_view::npos) return head;
    if (nl == pos || bytes[nl - 1] != '\r') return refuse(head, 400, "a line of the request head does not end in CRLF");
    auto line = bytes.substr(pos, nl - 1 - pos);
    pos = nl + 1;
    if (first) {
      if (!read_request_line(line, head)) return refuse(head, 400, "the request line is not valid");
      continue;
    }
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return refuse(head, 400, "folded header lines are not taken");
    if (++fields > limits.max_fields) return refuse(head, 431, "the request has too many header fields");
    std::string problem;
    if (!read_field(line, head, problem)) return refuse(head, 400, problem);
  }
  // Tested after the last field, so the order in which the two came does not matter.
  if (head.chunked && head.content_length)
    return refuse(head, 400, "both Content-Length and Transfer-Encoding are given");
  head.state = RequestHead::State::Complete;
  head.size = pos;
  return head;
}

}  // namespace redar::http
