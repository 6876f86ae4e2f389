#include "page_arguments.hpp"

namespace redar::host {
namespace {

// Whether UTF-8 `text` holds a C0 control (NUL, tab, line breaks, escape...), DEL or a C1 control
// (U+0080 to U+009F, encoded as 0xC2 then 0x80 to 0x9F). The parser has already refused text that
// is not UTF-8.
bool hasControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

}  // namespace

rt::Result<std::string> textArgument(const nlohmann::json& payload, const char* name, std::size_t limit) {
  if (!payload.is_object() || !payload.contains(name) || !payload[name].is_string()) {
    return rt::fail(std::string("missing text argument '") + name + "'");
  }
  auto text = payload[name].get<std::string>();
  if (text.empty() || text.size() > limit || hasControl(text)) {
    return rt::fail(std::string("invalid argument '") + name + "'");
  }
  return text;
}

}  // namespace redar::host
