/*
 * Checks semantic versions and absolute URLs and reports bad input as an error that quotes the
 * whole text. parseSemanticVersion() cuts the optional parts off the end, checks them with
 * validIdentifiers() and then reads three numbers with numericPart(). checkAbsoluteUrl() only
 * tests the form and returns no parts.
 */
#include "redar/runtime/config.hpp"

#include <cctype>
#include <charconv>

namespace redar::rt {
namespace {

// std::from_chars takes no sign or space for an unsigned value and reports overflow through ec,
// and the end test refuses trailing characters. So "0" and "10" pass, while "01" and "1x" fail.
Result<std::uint64_t> numericPart(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  const bool leadingZero = part.size() > 1 && part.front() == '0';
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || leadingZero || ec != std::errc() || end != part.data() + part.size()) {
    return fail("invalid semantic version '" + std::string(whole) + "'");
  }
  return value;
}

bool validIdentifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // After a trailing dot, start equals the text's size and substr gives an empty part, so "a."
    // fails just as "a..b" does.
    if (part.empty()) return false;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> parseSemanticVersion(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // The plus is cut first because build metadata may contain a dash: "1.2.3-rc.1+b-5" gives
  // metadata "b-5", then pre-release "rc.1" and core "1.2.3".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.buildMetadata = std::string(core.substr(plus + 1));
    if (!validIdentifiers(version.buildMetadata)) return fail("invalid semantic version '" + std::string(text) + "'");
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.preRelease = std::string(core.substr(dash + 1));
    if (!validIdentifiers(version.preRelease)) return fail("invalid semantic version '" + std::string(text) + "'");
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid semantic version '" + std::string(text) + "'");
    auto number = numericPart(core.substr(0, dot), text);
    if (!number) return number.error();
    *parts[i] = *number;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return version;
}

Result<void> checkAbsoluteUrl(std::string_view text) {
  const auto colon = text.find(':');
  const auto bad = [&] { return fail("invalid absolute URL '" + std::string(text) + "'"); };
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return bad();
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return bad();
  }
  const auto rest = text.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    // When no path, query or fragment follows, the count becomes a huge value, which substr limits
    // to the end of the text. "//u@h:80/x" gives the authority "u@h:80".
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    const auto at = authority.rfind('@');
    const auto hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (hostPort.empty() || hostPort.front() == ':') return bad();
    for (char c : hostPort) {
      if (std::isspace(static_cast<unsigned char>(c))) return bad();
    }
  } else if (rest.empty()) {
    return bad();
  }
  return {};
}

}  // namespace redar::rt
