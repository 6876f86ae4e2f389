// Conflict copies are named after the original, in the same folder, with the moment of the conflict.
#include "redar/sync/conflict_name.hpp"

#include <cstdio>

namespace redar::sync {

Name conflict_name(const Name& name, bool is_folder, const ConflictTime& time, int attempt) {
  const std::string& text = name.str();
  const auto dot = text.rfind('.');
  constexpr std::size_t kLabelRoom = 64;  // the longest label, with room to spare
  const bool has_extension =
      !is_folder && dot != std::string::npos && dot != 0 && text.size() - dot + kLabelRoom < kMaxNameBytes;
  std::string stem = has_extension ? text.substr(0, dot) : text;
  const std::string extension = has_extension ? text.substr(dot) : "";
  char label[96];
  std::snprintf(label, sizeof label, " (copia in conflitto %04d-%02d-%02d %02d%02d%02d%s)", time.year, time.month,
                time.day, time.hour, time.minute, time.second,
                attempt > 1 ? (" " + std::to_string(attempt)).c_str() : "");
  const std::size_t room = kMaxNameBytes - std::string_view(label).size() - extension.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return Name::of(stem + label + extension);
}

}  // namespace redar::sync
