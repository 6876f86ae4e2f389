#pragma once
// Appending JSON text straight to a string, for answers that are too large to build as a document
// tree first (a listing of a thousand items). Strings are escaped the way nlohmann::json dumps them.
#include <cstdint>
#include <string>
#include <string_view>

namespace redar::json_text {

// Appends `text` as a JSON string literal. `text` is valid UTF-8 (every stored name and type is
// checked on the way in); bytes from 0x80 up are copied as they are.
void append_string(std::string& out, std::string_view text);
void append_int(std::string& out, std::int64_t value);
inline void append_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

}  // namespace redar::json_text
