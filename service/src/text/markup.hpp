#pragma once
// Text written into XML or HTML, as content or as a double-quoted attribute value.
#include <string>
#include <string_view>

namespace redar::text {

// `&`, `<`, `>` and `"` as entities, and a carriage return as `&#13;` (which a parser would
// otherwise fold into a line feed); every other byte as it is.
std::string escape_markup(std::string_view text);

}  // namespace redar::text
