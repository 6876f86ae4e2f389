/*
 * Finds elements by plain string search instead of building a tree, and converts text to and from
 * its escaped form. elements() returns raw slices of the caller's buffer, and text() takes the
 * first of them through decode(), which hands numeric references to append_utf8(). No state is
 * kept between calls.
 */
#include "store/content/s3_xml.hpp"

#include <cstdlib>

namespace redar::content::s3_xml {

// The views point into `xml`, so its buffer must outlive them. A tag cut off before its '>' or an
// element without its closing tag ends the search, and what was found before it is still returned.
std::vector<std::string_view> elements(std::string_view xml, std::string_view name) {
  std::vector<std::string_view> found;
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  std::size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    std::size_t after = at + open.size();
    if (after >= xml.size()) break;
    char next = xml[after];
    if (next != '>' && next != ' ' && next != '/') {  // a longer name that starts the same
      at = after;
      continue;
    }
    auto head_end = xml.find('>', after);
    if (head_end == std::string_view::npos) break;
    // Without this case the search for a closing tag would run on into a later element of the same
    // name.
    if (xml[head_end - 1] == '/') {  // <name/>
      found.emplace_back();
      at = head_end + 1;
      continue;
    }
    auto end = xml.find(close, head_end + 1);
    if (end == std::string_view::npos) break;
    found.push_back(xml.substr(head_end + 1, end - head_end - 1));
    at = end + close.size();
  }
  return found;
}

std::string text(std::string_view xml, std::string_view name) {
  auto found = elements(xml, name);
  return found.empty() ? std::string() : decode(found.front());
}

namespace {

// Gives one to four bytes by the size of the code: 0x20AC falls in the third range and becomes E2
// 82 AC. Codes from 0x110000 up add nothing.
void append_utf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x110000) {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Works in one pass, so the output is not decoded again: "&amp;lt;" gives "&lt;" and not "<".
std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    auto end = text.find(';', i);
    // A '&' with no ';' after it is copied together with the rest of the text.
    if (end == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    auto entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      std::string digits(entity.substr(1));
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.erase(0, 1);
      }
      append_utf8(out, std::strtoul(digits.c_str(), nullptr, base));
    } else {
      out += text.substr(i, end - i + 1);  // unknown: kept as it is
    }
    i = end;
  }
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace redar::content::s3_xml
