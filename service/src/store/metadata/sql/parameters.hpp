#pragma once
// The values a statement's parameters take, the same for every database: integers, booleans, text
// (any string or string_view), NULL as an empty std::optional, and raw bytes marked as Bytes.
#include <optional>
#include <string_view>
#include <type_traits>

namespace redar::sql {

// Bytes that are not text (a token's hash; a search text that is not valid UTF-8).
struct Bytes {
  std::string_view bytes;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

}  // namespace redar::sql
