// Name checks: what a local file system can hold and what the drive accepts.
#include "redar/sync/names.hpp"

#include <cstdint>
#include <stdexcept>

namespace redar::sync {
namespace {

// Decodes one UTF-8 sequence at text[i]; nullopt for malformed, overlong or surrogate sequences.
std::optional<char32_t> decode(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above cannot start a
    // sequence.
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by sequence length; the first two entries are only padding. C0 AF decodes to 0x2F,
  // below the 0x80 a two-byte form must reach, so it is refused as overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  // The index moves only on success, so a caller must stop at nullopt or it would loop on the same
  // byte.
  i += length;
  return code;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_space(char32_t c) {
  return c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Works on bytes and does not check the encoding: malformed UTF-8 passes here and is refused only
// by service_accepts. The length limit counts bytes, not characters.
std::optional<Name> Name::parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameBytes || text == "." || text == "..") return std::nullopt;
  if (text.find('/') != std::string_view::npos || text.find('\0') != std::string_view::npos) return std::nullopt;
  return Name(std::string(text));
}

Name Name::of(std::string_view text) {
  auto name = parse(text);
  if (!name) throw std::invalid_argument("not a valid name: " + std::string(text));
  return *name;
}

bool service_accepts(const Name& name) {
  const std::string_view text = name.str();
  // Stays true until a character other than a space turns up, so a name made only of spaces is
  // refused.
  bool blank = true;
  for (std::size_t i = 0; i < text.size();) {
    const auto code = decode(text, i);
    if (!code || is_control(*code)) return false;
    if (!is_space(*code)) blank = false;
  }
  return !blank;
}

bool is_reserved(std::string_view name) {
  constexpr std::string_view kMarker = ".redar-sync";
  // The size test comes first so that the index after the marker exists. ".redar-sync-1" is
  // reserved, ".redar-sync1" is not.
  return name == kMarker || (name.size() > kMarker.size() && name.starts_with(kMarker) && name[kMarker.size()] == '-');
}

std::optional<Path> Path::parse(std::string_view text) {
  std::vector<Name> parts;
  if (text.empty()) return Path();
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('/', start);
    // An empty part fails Name::parse, so "/a", "a/" and "a//b" are all refused; only the wholly
    // empty text means the root.
    auto name = Name::parse(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (!name) return std::nullopt;
    parts.push_back(std::move(*name));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Path(std::move(parts));
}

Path Path::of(std::string_view text) {
  auto path = parse(text);
  if (!path) throw std::invalid_argument("not a valid path: " + std::string(text));
  return *path;
}

Path Path::parent() const {
  if (parts_.empty()) throw std::logic_error("the root has no parent");
  return Path(std::vector<Name>(parts_.begin(), parts_.end() - 1));
}

Path Path::child(const Name& name) const {
  auto parts = parts_;
  parts.push_back(name);
  return Path(std::move(parts));
}

// Compares whole names, so "ab" is not within "a". A path is within itself, and every path is
// within the root.
bool Path::within(const Path& prefix) const {
  if (prefix.parts_.size() > parts_.size()) return false;
  for (std::size_t i = 0; i < prefix.parts_.size(); ++i)
    if (parts_[i] != prefix.parts_[i]) return false;
  return true;
}

// Swaps the leading part: "a/b/c" from "a/b" to "x" becomes "x/c", and `from` itself becomes `to`.
Path Path::rebased(const Path& from, const Path& to) const {
  if (!within(from)) throw std::logic_error(str() + " is not within " + from.str());
  auto parts = to.parts_;
  parts.insert(parts.end(), parts_.begin() + static_cast<std::ptrdiff_t>(from.parts_.size()), parts_.end());
  return Path(std::move(parts));
}

std::string Path::str() const {
  std::string text;
  for (const auto& part : parts_) {
    if (!text.empty()) text += '/';
    text += part.str();
  }
  return text;
}

}  // namespace redar::sync
