/*
 * Turns a folded text into an FTS5 query: it cuts the text into overlapping three-character
 * pieces, drops repeats, thins a long list and joins the quoted rest with AND.
 */
#include "store/metadata/search_terms.hpp"

#include <algorithm>
#include <vector>

#include "store/names.hpp"

namespace redar::search_terms {

std::optional<std::string> trigram_query(std::string_view folded) {
  for (char c : folded)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  auto chars = names::characters(folded);
  if (!chars || chars->size() < 3) return std::nullopt;
  std::vector<std::string_view> trigrams;
  for (std::size_t i = 0; i + 3 <= chars->size(); ++i) {
    // Offsets are in bytes while the window counts characters, so a multi-byte character is never
    // cut.
    const auto start = static_cast<std::size_t>((*chars)[i].data() - folded.data());
    const auto end = static_cast<std::size_t>((*chars)[i + 2].data() - folded.data()) + (*chars)[i + 2].size();
    auto trigram = folded.substr(start, end - start);
    if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) trigrams.push_back(trigram);
  }
  if (trigrams.size() > kMaxTrigrams) {
    std::vector<std::string_view> spread;
    // With 10 trigrams and a limit of 4, k * 9 / 3 picks 0, 3, 6 and 9, keeping both ends.
    for (std::size_t k = 0; k < kMaxTrigrams; ++k)
      spread.push_back(trigrams[k * (trigrams.size() - 1) / (kMaxTrigrams - 1)]);
    trigrams = std::move(spread);
  }
  std::string query;
  for (auto trigram : trigrams) {
    if (!query.empty()) query += " AND ";
    query += '"';
    for (char c : trigram) {
      if (c == '"') query += '"';  // a quote inside an FTS5 string is doubled
      query += c;
    }
    query += '"';
  }
  return query;
}

}  // namespace redar::search_terms
