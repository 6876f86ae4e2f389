/*
 * Turns a place in the change feed into the text a client holds, and takes that text apart again.
 * encode and decode know only the form of the text; cursor_of and accept add the store, whose
 * database id the one writes in and the other compares. decode reports trouble by an empty result,
 * and accept turns that, like a cursor of another database, into a CursorExpired error.
 */
#include "changes/cursor.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "errors.hpp"

namespace redar::changes {

namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
// Far longer than any cursor (a 32-character id and two 19-digit numbers); longer text is refused
// before it is decoded.
constexpr std::size_t kMaxText = 200;

// A colon is neither letter nor digit, so an id that passes cannot contain the separator.
bool is_id(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
  });
}

std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  // The largest value, 9223372036854775807, has 19 digits; a greater number of 19 digits is
  // refused by from_chars as out of range. The sign test matters for the minus, which from_chars
  // would accept.
  if (text.empty() || text.size() > 19 || text.front() == '-' || text.front() == '+') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string encode(const Cursor& cursor) {
  const std::string plain =
      "1:" + cursor.database + ":" + std::to_string(cursor.at.stamp) + ":" + std::to_string(cursor.at.id);
  std::string out(sodium_base64_ENCODED_LEN(plain.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                    kVariant);
  // The encoded length counts the NUL that libsodium writes at the end, so the text is cut there.
  out.resize(out.find('\0'));
  return out;
}

std::optional<Cursor> decode(std::string_view text) {
  if (text.empty() || text.size() > kMaxText) return std::nullopt;
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end, kVariant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  const std::string_view plain(reinterpret_cast<const char*>(bytes.data()), length);
  std::vector<std::string_view> fields;
  // Empty pieces are kept: 1:abc::7 still gives four fields, and number then refuses the third.
  for (std::size_t from = 0;;) {
    const auto colon = plain.find(':', from);
    fields.push_back(plain.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (fields.size() != 4 || fields[0] != "1" || !is_id(fields[1])) return std::nullopt;
  const auto stamp = number(fields[2]);
  const auto id = number(fields[3]);
  if (!stamp || !id) return std::nullopt;
  return Cursor{std::string(fields[1]), ChangePoint{*stamp, *id}};
}

ChangePoint accept(MetadataStore& store, std::string_view text) {
  const auto cursor = decode(text);
  if (!cursor) throw ServiceError(ErrorKind::CursorExpired, "the cursor is not one this service gave");
  if (cursor->database != store.database_id())
    throw ServiceError(ErrorKind::CursorExpired, "the cursor belongs to another database");
  return cursor->at;
}

std::string cursor_of(MetadataStore& store, ChangePoint at) {
  return encode(Cursor{store.database_id(), at});
}

}  // namespace redar::changes
