#pragma once
// How the SQLite store reads item rows: the columns every item query selects, their order, and the
// conversion of a row to an Item. Shared by the reading and the changing parts of the store.
#include <optional>
#include <vector>

#include "store/metadata/metadata.hpp"
#include "store/metadata/sqlite/connection.hpp"

namespace redar::sqlite_rows {

// Columns read by read_item, in order; the last one counts the visible children of a folder.
#define ITEM_COLUMNS                                                                               \
  "i.id, i.uid, i.parent_id, i.name, i.is_folder, i.mime_type, i.size, i.blob_id, i.is_favorite, " \
  "i.trash_root, i.updated_at, "                                                                   \
  "CASE WHEN i.is_folder THEN (SELECT COUNT(*) FROM items c WHERE c.parent_id = i.id "             \
  "AND c.trash_root IS i.trash_root) ELSE 0 END"

// Folder listings read the rows in this order straight from items_listing, without a sort.
#define ORDERING " ORDER BY i.is_folder DESC, i.name_folded, i.name, i.id"

Item read_item(const db::Statement& s);
std::vector<Item> read_items(db::Statement& s);
std::optional<Item> item_by_id(db::Connection& c, std::int64_t id);
// Binds a children query's owner (1) and folder (2: its id, 3: its trash state); no folder: the root.
void bind_children_query(db::Statement& s, std::int64_t owner, const Item* folder);

}  // namespace redar::sqlite_rows
