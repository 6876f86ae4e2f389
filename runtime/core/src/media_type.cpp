// Media types of served content: recognised from the first bytes of a body, else from the name's extension.
#include <algorithm>
#include <array>
#include <cctype>

#include "redar/runtime/content.hpp"
#include "text.hpp"

namespace redar::rt {
namespace {

// The prefix must be given in lower case, since only the text is folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Media types recognised from the first bytes of a body.
std::optional<std::string> sniff(std::string_view body) {
  struct Magic {
    std::string_view bytes;
    std::string_view type;
  };
  // Entries with zero bytes state their length: built from a plain literal, the view would stop at
  // the first zero, become empty and match every body. "asm" is a separate literal because the hex
  // escape before it would otherwise swallow the 'a'.
  static constexpr std::array<Magic, 9> binary{{
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {"%PDF-", "application/pdf"},
      {std::string_view("\x00"
                        "asm",
                        4),
       "application/wasm"},
  }};
  for (const auto& magic : binary) {
    if (body.substr(0, magic.bytes.size()) == magic.bytes) return std::string(magic.type);
  }
  // RIFF is a container shared by several formats, so the form name at offset 8 decides. The size
  // test comes first because substr throws when its start lies past the end.
  if (body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP") return "image/webp";

  std::string_view text = body;
  // A UTF-8 byte order mark is not white space to trim, so it has to go first or no tag would be
  // found at the start.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  text = text::trim(text);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<!--"}) {
    if (startsWithNoCase(text, tag)) return "text/html";
  }
  // An XML prolog alone does not prove SVG; without "<svg" in the first 512 bytes the extension
  // decides.
  if (startsWithNoCase(text, "<svg") ||
      (startsWithNoCase(text, "<?xml") && text.substr(0, 512).find("<svg") != std::string_view::npos)) {
    return "image/svg+xml";
  }
  return std::nullopt;
}

std::string extensionType(std::string_view name) {
  const auto dot = name.rfind('.');
  const auto slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(name.substr(dot + 1));
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
      {"webp", "image/webp"},
  }};
  for (const auto& [extension, type] : types) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

// The body wins over the name: "logo.png" that starts with "GIF89a" is served as image/gif.
std::string mediaTypeFor(std::string_view name, std::string_view body) {
  if (auto sniffed = sniff(body)) return *sniffed;
  return extensionType(name);
}

}  // namespace redar::rt
