// Small pieces of request text: escaping for a URL's path and query, and the If-Match header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace redar::sync::remote {

// Percent-encodes every byte but the unreserved ones (letters, digits, "-._~").
std::string query_escape(std::string_view text);
inline std::string path_escape(std::string_view text) {
  return query_escape(text);
}
std::string if_match(std::uint64_t version);

}  // namespace redar::sync::remote
