/*
 * Turns the rows of queries that select PG_ITEM_COLUMNS into Items, picking each value by its
 * position, so read_item and that column list must change together.
 */
#include "store/metadata/postgres/item_rows.hpp"

namespace redar::pg_rows {

Item read_item(const pg::Result& r, int row) {
  Item it;
  it.id = r.int64(row, 0);
  it.uid = r.text(row, 1);
  it.parent = r.optional_int64(row, 2);
  it.name = r.text(row, 3);
  it.is_folder = r.flag(row, 4);
  it.mime_type = r.text(row, 5);
  it.size = r.int64(row, 6);
  it.blob = r.text(row, 7);
  it.favorite = r.flag(row, 8);
  it.trash_root = r.optional_int64(row, 9);
  it.updated_ms = r.int64(row, 10);
  it.children = r.int64(row, 11);
  return it;
}

std::vector<Item> read_items(const pg::Result& r) {
  std::vector<Item> out;
  out.reserve(static_cast<std::size_t>(r.rows()));
  for (int row = 0; row < r.rows(); ++row) out.push_back(read_item(r, row));
  return out;
}

// Tests neither the owner nor the trash state, so a caller that cares must check them on the
// result. An unknown id gives nullopt.
std::optional<Item> item_by_id(pg::Connection& c, std::int64_t id) {
  auto r = c.query("SELECT " PG_ITEM_COLUMNS " FROM items i WHERE i.id = $1", pg::Params().add(id));
  if (r.rows() == 0) return std::nullopt;
  return read_item(r, 0);
}

}  // namespace redar::pg_rows
