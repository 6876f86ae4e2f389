/*
 * Turns rows of the items table into Item values for the rest of the SQLite store. The reading
 * order depends on ITEM_COLUMNS: a query that selects anything else, or in another order, fills
 * the wrong fields.
 */
#include "store/metadata/sqlite/item_rows.hpp"

namespace redar::sqlite_rows {

// Reads the current row by position, so step() must have returned true. A NULL parent (root) or
// trash_root (live) leaves the optional empty instead of turning into id 0.
Item read_item(const db::Statement& s) {
  Item it;
  it.id = s.int64(0);
  it.uid = s.text(1);
  if (!s.is_null(2)) it.parent = s.int64(2);
  it.name = s.text(3);
  it.is_folder = s.int64(4) != 0;
  it.mime_type = s.text(5);
  it.size = s.int64(6);
  it.blob = s.text(7);
  it.favorite = s.int64(8) != 0;
  if (!s.is_null(9)) it.trash_root = s.int64(9);
  it.updated_ms = s.int64(10);
  it.children = s.int64(11);
  return it;
}

std::vector<Item> read_items(db::Statement& s) {
  std::vector<Item> out;
  while (s.step()) out.push_back(read_item(s));
  return out;
}

std::optional<Item> item_by_id(db::Connection& c, std::int64_t id) {
  auto s = c.prepare("SELECT " ITEM_COLUMNS " FROM items i WHERE i.id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_item(s);
}

// Binds a children query's owner (1) and folder (2: its id, 3: its trash state); no folder: the root.
void bind_children_query(db::Statement& s, std::int64_t owner, const Item* folder) {
  s.bind(1, owner);
  if (folder) {
    s.bind(2, folder->id).bind(3, folder->trash_root);
  } else {
    s.bind_null(2).bind_null(3);
  }
}

}  // namespace redar::sqlite_rows
