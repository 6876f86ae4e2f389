// Writing generated C++ sources: byte arrays and string literals.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>

namespace redar::tools {

void writeByteArray(std::ostream& out, std::string_view name, std::span<const std::uint8_t> bytes);
void writeStringLiteral(std::ostream& out, std::string_view text);
bool writeFile(const std::string& path, const std::string& content);

}  // namespace redar::tools
