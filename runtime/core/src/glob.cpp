/*
 * Matches text against shell-style patterns built from *, ?, bracket sets and backslash escapes.
 * GlobPattern::parse refuses a pattern with an unclosed set or a dangling escape; matches then
 * hands the stored pattern to matchFrom, which walks pattern and text together and calls matchSet
 * for a set. The whole text must match, and '/' has no special role, so * runs across it.
 */
#include "redar/runtime/glob.hpp"

namespace redar::rt {
namespace {

// Matches a "[...]" set starting at pattern[p] (just after "["); returns the index after "]".
std::size_t matchSet(std::string_view pattern, std::size_t p, char c, bool& matched) {
  bool negate = false;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    negate = true;
    ++p;
  }
  bool hit = false;
  bool first = true;
  // A "]" in first place is a member, so "[]a]" does not end at once; parse applies the same rule.
  while (p < pattern.size() && (first || pattern[p] != ']')) {
    first = false;
    char low = pattern[p];
    if (low == '\\' && p + 1 < pattern.size()) low = pattern[++p];
    char high = low;
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
      high = pattern[p + 2];
      p += 2;
    }
    if (c >= low && c <= high) hit = true;
    ++p;
  }
  // For "[!a-c]" and 'd', hit stays false and negate is true, so the set matches.
  matched = hit != negate;
  return p + 1;
}

bool matchFrom(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      // Tries the shortest skip first: "*.js" on "a.b.js" fails at 0, 1 and 2 and succeeds at 3.
      for (std::size_t from = t; from <= text.size(); ++from) {
        if (matchFrom(pattern, p, text, from)) return true;
      }
      return false;
    }
    if (t >= text.size()) return false;
    if (c == '?') {
      ++p;
    } else if (c == '[') {
      bool matched = false;
      p = matchSet(pattern, p + 1, text[t], matched);
      if (!matched) return false;
    } else {
      char literal = c;
      if (c == '\\' && p + 1 < pattern.size()) literal = pattern[++p];
      if (literal != text[t]) return false;
      ++p;
    }
    ++t;
  }
  return t == text.size();
}

}  // namespace

Result<GlobPattern> GlobPattern::parse(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 == pattern.size()) return fail("glob pattern '" + std::string(pattern) + "' ends with an escape");
      ++i;
    } else if (pattern[i] == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is a member
      while (j < pattern.size() && pattern[j] != ']') j += pattern[j] == '\\' ? 2 : 1;
      if (j >= pattern.size()) return fail("glob pattern '" + std::string(pattern) + "' has an unclosed '['");
      i = j;
    }
  }
  return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const {
  return matchFrom(pattern_, 0, text, 0);
}

}  // namespace redar::rt
