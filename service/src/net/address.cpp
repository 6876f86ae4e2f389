/*
 * Judges addresses and origins by their written form alone, with no name lookup, and reports bad
 * input through the result.
 */
#include "net/address.hpp"

#include <arpa/inet.h>

namespace redar::net {

std::optional<std::string> ip_address(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  in6_addr v6{};
  in_addr v4{};
  char out[INET6_ADDRSTRLEN] = {};
  // Parsing and writing back gives equal addresses one spelling: "2001:DB8:0::1" comes out as
  // "2001:db8::1".
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1 && ::inet_ntop(AF_INET, &v4, out, sizeof out)) return out;
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1 && ::inet_ntop(AF_INET6, &v6, out, sizeof out)) return out;
  return std::nullopt;
}

bool valid_origin(std::string_view origin) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 >= origin.size()) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = origin[i];
    const bool ok = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  for (std::size_t i = sep + 3; i < origin.size(); ++i) {
    const auto c = static_cast<unsigned char>(origin[i]);
    if (c <= ' ' || c >= 0x7F || c == '/' || c == '?' || c == '#' || c == '@') return false;
  }
  return true;
}

}  // namespace redar::net
