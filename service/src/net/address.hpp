#pragma once
// The written forms of network addresses the service reads from its settings and its requests: IP
// addresses (a peer, a trusted proxy, an X-Forwarded-For entry) and web origins.
#include <optional>
#include <string>
#include <string_view>

namespace redar::net {

// An IPv4 or IPv6 address in its usual written form (as a peer's address is written: "2001:db8::1"
// for "2001:db8:0:0::1"), or none.
std::optional<std::string> ip_address(std::string_view text);

// scheme://host[:port] without a path; the form browsers send in Origin.
bool valid_origin(std::string_view origin);

}  // namespace redar::net
