/*
 * Turns a Range header into the slice of a file to send. parse_range strips the unit, splits the
 * rest at its first dash and has number() read the sides that are given. Text it cannot take
 * yields Whole, while a well-formed range that holds no byte of the file yields Unsatisfiable.
 */
#include "http/range.hpp"

#include <charconv>
#include <optional>

namespace redar::http {

namespace {

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Decimal digits only (no sign, no spaces), within 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits; twenty might not, so
  // longer text is refused by its length alone.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
  using Kind = RangeRequest::Kind;
  RangeRequest whole;
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() <= unit.size() || header.substr(0, unit.size()) != unit) return whole;
  auto spec = trim(header.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  auto first_text = trim(spec.substr(0, dash));
  auto last_text = trim(spec.substr(dash + 1));
  if (first_text.empty()) {
    // bytes=-N: the last N bytes.
    auto suffix = number(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable};
    const auto length = std::min(*suffix, size);
    return {Kind::Part, size - length, length};
  }
  auto first = number(first_text);
  if (!first) return whole;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto given = number(last_text);
    // Tested before the size: of 100 bytes, 500-400 gives Whole but 500-600 gives Unsatisfiable.
    if (!given || *given < *first) return whole;
    last = std::min(last, *given);
  }
  if (*first >= size) return {Kind::Unsatisfiable};
  // Both ends count: for 200-5000 of 1000 bytes, last was cut to 999, so the length is 800.
  return {Kind::Part, *first, last - *first + 1};
}

}  // namespace redar::http
