#pragma once
// The Range header of a download: one byte range of a file of known size. Several ranges, another
// unit or a malformed header are not taken (the whole file is answered).
#include <cstdint>
#include <string_view>

namespace redar::http {

struct RangeRequest {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0;   // Part: the first byte
  std::uint64_t length = 0;  // Part: at least one byte, within the file
};

RangeRequest parse_range(std::string_view header, std::uint64_t size);

}  // namespace redar::http
