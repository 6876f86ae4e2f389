/*
 * Turns bytes and text into C++ source and writes finished source to disk. The two formatting
 * functions append to a stream that the caller owns.
 */
#include "cpp_writer.hpp"

#include <fstream>
#include <iomanip>

namespace redar::tools {

void writeByteArray(std::ostream& out, std::string_view name, std::span<const std::uint8_t> bytes) {
  // An array of size zero is not valid C++, so empty input yields one element holding 0.
  out << "alignas(16) constexpr std::uint8_t " << name << "[" << std::max<std::size_t>(bytes.size(), 1) << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    // Without the cast the stream would print the byte as a character.
    out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

void writeStringLiteral(std::ostream& out, std::string_view text) {
  out << '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c >= 0x20 && c < 0x7f) {
      out << c;
    } else {
      // Three octal digits end the escape, so a digit after it stays separate: a newline followed
      // by 1 becomes \0121.
      out << '\\' << std::oct << std::setw(3) << std::setfill('0') << static_cast<unsigned>(c) << std::dec;
    }
  }
  out << '"';
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace redar::tools
