#pragma once
// Substring search through the trigram index of folded names (SQLite's FTS5 trigram tokenizer): the
// query that finds every name containing a text, for the index to narrow the candidates down. The
// PostgreSQL dialect asks it too whether a text's trigrams can narrow a search of its pg_trgm index.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace redar::search_terms {

// At most this many of the text's trigrams go into a query, spread over it from the first to the
// last: each one more costs a lookup in every segment of the index while it rarely narrows the
// candidates further, and every candidate is checked against the whole text anyway.
inline constexpr std::size_t kMaxTrigrams = 4;

// An FTS5 query matching every indexed name that contains these trigrams of `folded` (each one
// quoted, joined by AND): a superset of the names containing `folded`. nullopt when the index
// cannot narrow the search: text shorter than three characters, not valid UTF-8, or holding control
// characters (which no name contains).
std::optional<std::string> trigram_query(std::string_view folded);

}  // namespace redar::search_terms
