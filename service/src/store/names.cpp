/*
 * Checks item names, folds them for case-insensitive comparison, splits text into characters and
 * builds or reads numbered names such as "a (2).txt". Checking, folding and splitting walk the
 * text through one strict UTF-8 decoder and differ in how they meet bad bytes: a name is refused,
 * folding copies the byte, splitting gives up. For numbering, the prefix and suffix that build a
 * numbered name also recognise one, so the numbers read back can go to the search for the lowest
 * free one. Nothing here keeps state between calls.
 */
#include "store/names.hpp"

#include <algorithm>
#include <cstdint>

namespace redar::names {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes are not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, since b() reads without a bounds check; a sequence cut off by the
  // end of the text is refused here.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Smallest code point each length may carry, indexed by len. The bytes C0 AF would decode to
  // 0x2F, a slash, but 0x2F is below 0x80, so they are refused.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Each mapping keeps the UTF-8 length of the character, so folded text is as long as its source.
// Characters outside these ranges stay as they are.
char32_t lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // Latin-1 capitals except the multiplication sign
  if (c >= 0x100 && c <= 0x137) return c | 1;      // Latin Extended-A pairs: even capital, odd small
  // The parity is reversed in this range: odd capital, even small, so 0x139 becomes 0x13A.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

}  // namespace

std::optional<std::string> problem(std::string_view name) {
  if (name.empty()) return "name is empty";
  if (name.size() > kMaxNameBytes) return "name is longer than 255 bytes";
  if (name == "." || name == "..") return "name is . or ..";
  // A byte search is enough: every byte of a multi-byte UTF-8 character is 0x80 or higher.
  if (name.find('/') != std::string_view::npos) return "name contains /";
  bool only_space = true;
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp;
    std::size_t len = decode(name, i, cp);
    if (len == 0) return "name is not valid UTF-8";
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return "name contains control characters";
    if (!(cp == ' ' || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200B))) only_space = false;
    i += len;
  }
  if (only_space) return "name is blank";
  return std::nullopt;
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = decode(text, i, cp);
    if (len == 0) {
      // Copies one invalid byte unchanged and resumes at the next, so folding never fails.
      out += text[i++];
      continue;
    }
    encode(lower(cp), out);
    i += len;
  }
  return out;
}

// The views point into the caller's buffer and must not outlive it.
std::optional<std::vector<std::string_view>> characters(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = decode(text, i, cp);
    if (len == 0) return std::nullopt;
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

NumberedForm numbered_form(std::string_view name, bool is_file) {
  std::string_view stem = name, ext;
  if (is_file) {
    auto dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" gives ".profile (1)", while "a.tar.gz" gives
    // "a.tar (1).gz".
    if (dot != std::string_view::npos && dot > 0) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
  }
  NumberedForm form{std::string(stem), ")"};
  form.prefix += " (";
  form.suffix += ext;
  return form;
}

std::string numbered(std::string_view name, bool is_file, int n) {
  auto form = numbered_form(name, is_file);
  return form.prefix + std::to_string(n) + form.suffix;
}

int number_in(std::string_view candidate, const NumberedForm& form) {
  const auto fixed = form.prefix.size() + form.suffix.size();
  // Requiring more than the fixed bytes leaves at least one digit and keeps prefix and suffix from
  // overlapping.
  if (candidate.size() <= fixed || !candidate.starts_with(form.prefix) || !candidate.ends_with(form.suffix)) return 0;
  auto digits = candidate.substr(form.prefix.size(), candidate.size() - fixed);
  // std::to_string writes no sign and no leading zero.
  if (digits.size() > 9 || digits[0] == '0') return 0;
  // Nine digits at most, so n cannot overflow a 32-bit int.
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Duplicates and the 0 that number_in returns for no match are passed over: {0, 1, 2, 2, 4} gives
// 3.
int first_free_number(std::vector<int> taken) {
  std::sort(taken.begin(), taken.end());
  int n = 1;
  for (int t : taken) {
    if (t > n) break;
    if (t == n) ++n;
  }
  return n;
}

}  // namespace redar::names
