#pragma once
// How the PostgreSQL store reads item rows: the columns every item query selects, their order, and
// the conversion of a row to an Item. Shared by the reading and the changing parts of the store.
#include <optional>
#include <vector>

#include "store/metadata/metadata.hpp"
#include "store/metadata/postgres/connection.hpp"

namespace redar::pg_rows {

// Columns read by read_item, in order; the last one counts the visible children of a folder.
#define PG_ITEM_COLUMNS                                                                            \
  "i.id, i.uid, i.parent_id, i.name, i.is_folder, i.mime_type, i.size, i.blob_id, i.is_favorite, " \
  "i.trash_root, i.updated_at, "                                                                   \
  "CASE WHEN i.is_folder THEN (SELECT COUNT(*) FROM items c WHERE c.parent_id = i.id "             \
  "AND c.trash_root IS NOT DISTINCT FROM i.trash_root) ELSE 0 END"

// The listing order: folders first, then by folded name, name and id (the names in "C" collation,
// byte by byte).
#define PG_ORDERING " ORDER BY i.is_folder DESC, i.name_folded, i.name, i.id"

Item read_item(const pg::Result& r, int row);
std::vector<Item> read_items(const pg::Result& r);
std::optional<Item> item_by_id(pg::Connection& c, std::int64_t id);

}  // namespace redar::pg_rows
