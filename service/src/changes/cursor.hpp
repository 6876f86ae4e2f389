#pragma once
// The change feed's cursor: opaque text for the client, a place in one database's feed for the
// service. It is the URL-safe base64 (no padding) of "1:<database id>:<stamp>:<id>", the leading 1
// being the form's version; it names the database so that a cursor of another one is refused.
#include <optional>
#include <string>
#include <string_view>

#include "store/metadata/metadata.hpp"

namespace redar::changes {

struct Cursor {
  std::string database;  // the database's random id: letters and digits only
  ChangePoint at;
};

std::string encode(const Cursor& cursor);
// Nothing for text that no encode() gave: not base64, another form, a field missing or malformed,
// a negative number.
std::optional<Cursor> decode(std::string_view text);

// The place that the cursor `text` names in `store`'s feed; throws ServiceError(CursorExpired) for
// text that is no cursor or one of another database. (Whether the owner's feed still answers from
// the place is decided by the store, when it reads.)
ChangePoint accept(MetadataStore& store, std::string_view text);
// The cursor of `at` in `store`'s feed.
std::string cursor_of(MetadataStore& store, ChangePoint at);

}  // namespace redar::changes
