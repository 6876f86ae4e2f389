#pragma once
// The columns of item rows, named once: every query that reads an item whole selects
// REDAR_ITEM_COLUMNS, whose positions are item_column's, a folder listing selects
// REDAR_LISTED_COLUMNS, whose positions are listed_column's, and both sort by REDAR_ITEM_ORDER. A
// dialect splices in its null-safe equality (SQLite's IS, PostgreSQL's IS NOT DISTINCT FROM). Rows
// are read by these names through any dialect's row (int64, flag, text, text_view, optional_int64
// by column).
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/metadata/metadata.hpp"

// The visible children of a folder: those in the same trash state as the folder.
#define REDAR_VISIBLE_CHILDREN(SAME_AS)                                                                         \
  "CASE WHEN i.is_folder THEN (SELECT COUNT(*) FROM items c WHERE c.parent_id = i.id AND c.trash_root " SAME_AS \
  " i.trash_root) ELSE 0 END"

#define REDAR_ITEM_COLUMNS_WITH(CHILDREN)                                                          \
  "i.id, i.uid, i.parent_id, i.name, i.is_folder, i.mime_type, i.size, i.blob_id, i.is_favorite, " \
  "i.trash_root, i.updated_at, " CHILDREN                                                          \
  ", i.version, i.content_hash, "                                                                  \
  "(SELECT p.uid FROM items p WHERE p.id = i.parent_id), i.shares"
#define REDAR_ITEM_COLUMNS(SAME_AS) REDAR_ITEM_COLUMNS_WITH(REDAR_VISIBLE_CHILDREN(SAME_AS))
// The same columns with 0 for the count of children, for a lookup whose answer never shows it.
#define REDAR_ITEM_COLUMNS_UNCOUNTED REDAR_ITEM_COLUMNS_WITH("0")

// All a listing shows, each in the listing index (read without a lookup in the table). The parent's
// uid is the listed folder's own.
#define REDAR_LISTED_COLUMNS(SAME_AS)                                                          \
  "i.uid, i.name, i.is_folder, i.mime_type, i.size, i.is_favorite, i.trash_root IS NOT NULL, " \
  "i.updated_at, " REDAR_VISIBLE_CHILDREN(SAME_AS) ", i.version, i.content_hash, i.shares"

// Folders first, then by folded name, name and id (names byte by byte).
#define REDAR_ITEM_ORDER " ORDER BY i.is_folder DESC, i.name_folded, i.name, i.id"

namespace redar::sql {

// Keep each list in the order of its columns above.
namespace item_column {
enum : int {
  id,
  uid,
  parent,
  name,
  is_folder,
  mime_type,
  size,
  blob,
  favorite,
  trash_root,
  updated,
  children,
  version,
  content_hash,
  parent_uid,
  shares
};
// How many the item columns are: a query may select more after them.
inline constexpr int kCount = shares + 1;
}  // namespace item_column

namespace listed_column {
enum : int {
  uid,
  name,
  is_folder,
  mime_type,
  size,
  favorite,
  in_trash,
  updated,
  children,
  version,
  content_hash,
  shares
};
}  // namespace listed_column

template <class Row>
Item read_item(const Row& row) {
  using namespace item_column;
  Item it;
  it.id = row.int64(id);
  it.uid = row.text(uid);
  it.parent = row.optional_int64(parent);
  it.name = row.text(name);
  it.is_folder = row.flag(is_folder);
  it.mime_type = row.text(mime_type);
  it.size = row.int64(size);
  it.blob = row.text(blob);
  it.favorite = row.flag(favorite);
  it.trash_root = row.optional_int64(trash_root);
  it.updated_ms = row.int64(updated);
  it.children = row.int64(children);
  it.version = row.int64(version);
  if (!row.is_null(content_hash)) it.content_hash = row.text(content_hash);
  if (!row.is_null(parent_uid)) it.parent_uid = row.text(parent_uid);
  it.shares = row.int64(shares);
  return it;
}

// The listed row as it is, without a copy: valid until the row moves on. `parent_uid` is the
// listed folder's (none for the root).
template <class Row>
ItemView view_listed(const Row& row, std::optional<std::string_view> parent_uid) {
  using namespace listed_column;
  ItemView v;
  v.uid = row.text_view(uid);
  v.name = row.text_view(name);
  v.is_folder = row.flag(is_folder);
  v.mime_type = row.text_view(mime_type);
  v.size = row.int64(size);
  v.favorite = row.flag(favorite);
  v.in_trash = row.flag(in_trash);
  v.updated_ms = row.int64(updated);
  v.children = row.int64(children);
  v.parent_uid = parent_uid;
  v.version = row.int64(version);
  if (!row.is_null(content_hash)) v.content_hash = row.text_view(content_hash);
  v.shares = row.int64(shares);
  return v;
}

template <class Rows>
std::vector<Item> read_items(Rows&& rows) {
  std::vector<Item> out;
  if constexpr (requires { rows.size(); }) out.reserve(rows.size());
  while (rows.next()) out.push_back(read_item(rows));
  return out;
}

// The distinct ids of the items' folders.
inline std::vector<std::int64_t> parent_ids(const std::vector<Item>& items) {
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  for (const auto& it : items)
    if (it.parent && seen.insert(*it.parent).second) ids.push_back(*it.parent);
  return ids;
}

// Ids as a JSON array, the form in which a statement takes a list of them.
inline std::string ids_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (auto id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + ']';
}

template <class Rows>
std::optional<Item> read_one_item(Rows&& rows) {
  if (!rows.next()) return std::nullopt;
  return read_item(rows);
}

}  // namespace redar::sql
