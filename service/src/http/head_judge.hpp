#pragma once
// Decides, from the raw bytes of a connection, whether they start with a request head the service
// takes: first the head's limits and framing rules (request_head.hpp: 400, 414, 431), then the
// HTTP parser's own reading of the same head (400 when it refuses it). A taken head comes back
// parsed, ready for its body.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <string_view>

#include "http/request_head.hpp"

namespace redar::http {

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// Incomplete, Complete (taken: `parser`, which must be fresh, holds the parsed head, with no body
// limit set yet) or Refused.
RequestHead judge_head(std::string_view bytes, const HeadLimits& limits, HeadParser& parser);

}  // namespace redar::http
