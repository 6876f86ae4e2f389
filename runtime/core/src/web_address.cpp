/*
 * Classifies addresses by their text alone, without a network lookup: http or https with a host,
 * or the runtime's own origin.
 */
#include "redar/runtime/web_address.hpp"

#include <cctype>
#include <string>

#include "redar/runtime/content.hpp"

namespace redar::rt {

bool isWebAddress(std::string_view url) {
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  std::string scheme(url.substr(0, separator));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

bool isInternalAddress(std::string_view url) {
  if (url.substr(0, kInternalOrigin.size()) != kInternalOrigin) return false;
  const auto rest = url.substr(kInternalOrigin.size());
  // The origin must end here; if more host text follows, as in the origin plus ".example", it is a
  // different host.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace redar::rt
