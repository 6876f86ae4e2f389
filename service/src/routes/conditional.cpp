/*
 * Turns an If-Match header into the version a change expects, and a version conflict into an error
 * that carries the current item as JSON, so the client can see what it missed. No value means the
 * change is unconditional.
 */
#include "routes/conditional.hpp"

#include <charconv>

#include "errors.hpp"
#include "routes/item_json.hpp"

namespace redar {

std::optional<std::int64_t> if_match_version(const http::Request& req) {
  if (!req.has_header("If-Match")) return std::nullopt;
  const std::string raw = req.header("If-Match");
  std::string_view value = raw;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value == "*") return std::nullopt;
  std::int64_t version = 0;
  // Three characters are the least that hold a digit between quotes: "7" in quotes gives 7, while
  // a bare 7 or a weak W/"7" falls through to 0.
  if (value.size() >= 3 && value.front() == '"' && value.back() == '"') {
    auto digits = value.substr(1, value.size() - 2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    if (ec == std::errc() && end == digits.data() + digits.size() && version > 0) return version;
  }
  return 0;  // versions begin at 1
}

void refuse_version(const VersionMismatch& e) {
  throw ServiceError(ErrorKind::VersionMismatch, "the item has changed: its version is another one",
                     nlohmann::json{{"item", item_json(e.current)}}.dump());
}

}  // namespace redar
