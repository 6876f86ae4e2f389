// Reading items from the PostgreSQL store: single items, listings, the trash, search, breadcrumbs and
// the owner's figures.
#include "store/metadata/postgres/item_rows.hpp"
#include "store/metadata/postgres/postgres_store.hpp"
#include "store/names.hpp"
#include "store/search_terms.hpp"

namespace redar {

using namespace pg_rows;

namespace {

// The pattern for LIKE that matches names containing `text` anywhere: its wildcards and the escape
// character (backslash) stand for themselves.
std::string contains_pattern(std::string_view text) {
  // The text 50%_a becomes %50\%\_a%. Going byte by byte is sound in UTF-8, because the bytes of a
  // multi-byte character are all 0x80 or above and cannot equal these ASCII characters.
  std::string out = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

bool is_continuation_byte(char ch) {
  // Continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while the letter a (0x61)
  // gives 0x40. The cast keeps the test independent of whether char is signed.
  return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

}  // namespace

// Another owner's item gives the same empty answer as a uid that does not exist. Items in the
// trash are found too.
std::optional<Item> PostgresMetadataStore::item(std::int64_t owner, const std::string& uid) {
  if (!pg::is_storable_text(uid)) return std::nullopt;
  Lease c(*this);
  auto r = c->query("SELECT " PG_ITEM_COLUMNS " FROM items i WHERE i.uid = $1 AND i.owner_id = $2",
                    pg::Params().add(uid).add(owner));
  if (r.rows() == 0) return std::nullopt;
  return read_item(r, 0);
}

// Looks across all owners and includes the trash, so the result says nothing about who may see the
// item.
std::optional<Item> PostgresMetadataStore::item_by_uid(const std::string& uid) {
  if (!pg::is_storable_text(uid)) return std::nullopt;
  Lease c(*this);
  auto r = c->query("SELECT " PG_ITEM_COLUMNS " FROM items i WHERE i.uid = $1", pg::Params().add(uid));
  if (r.rows() == 0) return std::nullopt;
  return read_item(r, 0);
}

std::vector<Item> PostgresMetadataStore::children(std::int64_t owner, const Item* folder) {
  Lease c(*this);
  if (!folder)
    return read_items(c->query("SELECT " PG_ITEM_COLUMNS " FROM items i WHERE i.owner_id = $1 AND i.parent_id IS NULL "
                               "AND i.trash_root IS NULL" PG_ORDERING,
                               pg::Params().add(owner)));
  // IS NOT DISTINCT FROM treats two NULLs as equal, so one statement serves both cases. A live
  // folder lists its live children. A folder trashed under root 7 lists the children that carry
  // root 7, but not one trashed on its own earlier, whose root is its own id.
  return read_items(c->query("SELECT " PG_ITEM_COLUMNS " FROM items i WHERE i.owner_id = $1 AND i.parent_id = $2 "
                             "AND i.trash_root IS NOT DISTINCT FROM $3::bigint" PG_ORDERING,
                             pg::Params().add(owner).add(folder->id).add(folder->trash_root)));
}

// Selects the same rows in the same order as children(), but hands them out one by one without
// building a vector of Item. The two sets of conditions must change together.
void PostgresMetadataStore::each_child(std::int64_t owner, const Item* folder,
                                       const std::function<void(const ItemView&)>& visit) {
  Lease c(*this);
  auto r = folder ? c->query("SELECT " PG_ITEM_COLUMNS
                             " FROM items i WHERE i.owner_id = $1 AND i.parent_id = $2 "
                             "AND i.trash_root IS NOT DISTINCT FROM $3::bigint" PG_ORDERING,
                             pg::Params().add(owner).add(folder->id).add(folder->trash_root))
                  : c->query("SELECT " PG_ITEM_COLUMNS
                             " FROM items i WHERE i.owner_id = $1 AND i.parent_id IS NULL "
                             "AND i.trash_root IS NULL" PG_ORDERING,
                             pg::Params().add(owner));
  for (int row = 0; row < r.rows(); ++row) {
    // The column numbers follow the order in PG_ITEM_COLUMNS, so a change to that list must be
    // carried over here. A NULL mime_type, as folders have, reads as empty text.
    ItemView v;
    v.uid = r.text_view(row, 1);
    v.name = r.text_view(row, 3);
    v.is_folder = r.flag(row, 4);
    v.mime_type = r.text_view(row, 5);
    v.size = r.int64(row, 6);
    v.favorite = r.flag(row, 8);
    v.in_trash = !r.is_null(row, 9);
    v.updated_ms = r.int64(row, 10);
    v.children = r.int64(row, 11);
    // The texts come from text_view and point into r, which is freed when this method returns; a
    // visitor that keeps them needs copies. The lease is held during each call.
    visit(v);
  }
}

std::vector<Item> PostgresMetadataStore::trash(std::int64_t owner) {
  Lease c(*this);
  // Everything trashed together carries the id of the item that was moved, so this lists only the
  // tops. If folder 7 was trashed with file 8 inside, both have trash_root 7 and only 7 appears.
  return read_items(c->query("SELECT " PG_ITEM_COLUMNS
                             " FROM items i WHERE i.owner_id = $1 AND i.trash_root = i.id" PG_ORDERING,
                             pg::Params().add(owner)));
}

std::vector<Item> PostgresMetadataStore::search(std::int64_t owner, const std::string& folded_text) {
  Lease c(*this);
  // Text that is not valid UTF-8 (or holds a NUL byte) cannot be a text parameter: it is compared
  // as bytes. A match begins where a character of the name begins, so a text that begins with a
  // continuation byte is in no name.
  if (!pg::is_storable_text(folded_text)) {
    if (is_continuation_byte(folded_text[0])) return {};
    // Comparing bytes lets a text that ends in the middle of a character still match: the single
    // byte 0xC3 is found in a name with é, which is stored as C3 A9.
    return read_items(c->query("SELECT " PG_ITEM_COLUMNS " FROM items i WHERE i.owner_id = $1 AND i.trash_root IS NULL "
                               "AND position($2::bytea IN convert_to(i.name_folded, 'UTF8')) > 0" PG_ORDERING,
                               pg::Params().add(owner).add_bytes(folded_text)));
  }
  // Through the trigram index where it can narrow the search (LIKE); each candidate is then checked
  // with the same test as the full scan below, so both give exactly the same items.
  if (search_terms::trigram_query(folded_text))
    return read_items(c->query("SELECT " PG_ITEM_COLUMNS " FROM items i WHERE i.owner_id = $1 AND i.trash_root IS NULL "
                               "AND i.name_folded LIKE $2 AND strpos(i.name_folded, $3) > 0" PG_ORDERING,
                               pg::Params().add(owner).add(contains_pattern(folded_text)).add(folded_text)));
  // strpos takes the text literally, so it needs no escaping, unlike the LIKE pattern.
  return read_items(c->query("SELECT " PG_ITEM_COLUMNS " FROM items i WHERE i.owner_id = $1 AND i.trash_root IS NULL "
                             "AND strpos(i.name_folded, $2) > 0" PG_ORDERING,
                             pg::Params().add(owner).add(folded_text)));
}

// Climbs from the folder to the top and then reverses the order by depth. For folder 9 inside 5
// inside 2 the recursion yields depths 0, 1 and 2, and the result runs 2, 5, 9. It stops at an
// item without a parent. The owner is checked in the final SELECT, so a folder of someone else
// gives an empty list.
std::vector<Crumb> PostgresMetadataStore::breadcrumb(std::int64_t owner, const Item& folder) {
  Lease c(*this);
  auto r = c->query(
      "WITH RECURSIVE up(id, depth) AS (SELECT $1::bigint, 0 UNION ALL "
      "SELECT i.parent_id, up.depth + 1 FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
      "SELECT i.uid, i.name FROM up JOIN items i ON i.id = up.id WHERE i.owner_id = $2 ORDER BY up.depth DESC",
      pg::Params().add(folder.id).add(owner));
  std::vector<Crumb> out;
  for (int row = 0; row < r.rows(); ++row) out.push_back({r.text(row, 0), r.text(row, 1)});
  return out;
}

Usage PostgresMetadataStore::usage(std::int64_t owner) {
  Lease c(*this);
  auto r = c->query("SELECT quota, used FROM users WHERE id = $1", pg::Params().add(owner));
  if (r.rows() == 0) return {};
  // The order is swapped on purpose: the query returns quota first, while used is the first value
  // given to Usage.
  return Usage{r.int64(0, 1), r.int64(0, 0)};
}

std::int64_t PostgresMetadataStore::quota(std::int64_t owner) {
  Lease c(*this);
  auto r = c->query("SELECT quota FROM users WHERE id = $1", pg::Params().add(owner));
  // An unknown owner reads as a quota of 0, just like an account whose quota is 0.
  return r.rows() ? r.int64(0, 0) : 0;
}

// The number rises in lock_owner, within the transaction of each item change, so a change that
// rolls back leaves it as it was. A caller can compare two readings to learn whether the items may
// have changed in between. An unknown owner gives 0.
std::uint64_t PostgresMetadataStore::items_version(std::int64_t owner) {
  Lease c(*this);
  auto r = c->query("SELECT items_version FROM users WHERE id = $1", pg::Params().add(owner));
  return r.rows() ? static_cast<std::uint64_t>(r.int64(0, 0)) : 0;
}

// Covers every owner and the trash as well, since trashed items still refer to their content. The
// set is what one statement saw: a file committed after it started is absent, which matters to a
// caller that treats absent ids as unused. All ids are held in memory at once.
std::unordered_set<std::string> PostgresMetadataStore::all_blobs() {
  Lease c(*this);
  auto r = c->query("SELECT blob_id FROM items WHERE blob_id IS NOT NULL");
  std::unordered_set<std::string> out;
  for (int row = 0; row < r.rows(); ++row) out.insert(r.text(row, 0));
  return out;
}

}  // namespace redar
