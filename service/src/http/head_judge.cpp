#include "http/head_judge.hpp"

#include <boost/asio/buffer.hpp>
#include <limits>

namespace redar::http {

RequestHead judge_head(std::string_view bytes, const HeadLimits& limits, HeadParser& parser) {
  auto head = scan_head(bytes, limits);
  if (head.state != RequestHead::State::Complete) return head;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_bytes + 1));
  // The body's size is judged against its route later; the head alone must not refuse it.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);
  boost::beast::error_code ec;
  const auto used = parser.put(boost::asio::buffer(bytes.data(), head.size), ec);
  if (ec || used != head.size || !parser.is_header_done()) {
    head.state = RequestHead::State::Refused;
    head.status = 400;
    head.problem = "the request head is not valid";
  }
  return head;
}

}  // namespace redar::http
