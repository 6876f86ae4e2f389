// Reading items from the SQLite store: single items, listings, the trash, search, breadcrumbs and
// the owner's figures.
#include "store/metadata/sqlite/item_rows.hpp"
#include "store/metadata/sqlite/sqlite_store.hpp"
#include "store/search_terms.hpp"

namespace redar {

using namespace sqlite_rows;

// Finds trashed items as well as live ones; an item of another owner looks the same as a missing
// one.
std::optional<Item> SqliteMetadataStore::item(std::int64_t owner, const std::string& uid) {
  Lease c(*this);
  auto s = c->prepare("SELECT " ITEM_COLUMNS " FROM items i WHERE i.uid = ? AND i.owner_id = ?");
  s.bind(1, uid).bind(2, owner);
  if (!s.step()) return std::nullopt;
  return read_item(s);
}

// Matches any owner's item, live or trashed, so the caller has to decide who may see it.
std::optional<Item> SqliteMetadataStore::item_by_uid(const std::string& uid) {
  Lease c(*this);
  auto s = c->prepare("SELECT " ITEM_COLUMNS " FROM items i WHERE i.uid = ?");
  s.bind(1, uid);
  if (!s.step()) return std::nullopt;
  return read_item(s);
}

std::vector<Item> SqliteMetadataStore::children(std::int64_t owner, const Item* folder) {
  Lease c(*this);
  // IS also matches NULL, which = does not: parent_id is NULL for items in the root and trash_root
  // is NULL for live ones.
  auto s = c->prepare("SELECT " ITEM_COLUMNS
                      " FROM items i WHERE i.owner_id = ? AND i.parent_id IS ? AND i.trash_root IS ?" ORDERING);
  bind_children_query(s, owner, folder);
  return read_items(s);
}

// Gives the same listing as children, but passes the rows on one by one instead of building a
// vector. The connection stays leased and the query open while visit runs.
void SqliteMetadataStore::each_child(std::int64_t owner, const Item* folder,
                                     const std::function<void(const ItemView&)>& visit) {
  Lease c(*this);
  auto s = c->prepare(
      "SELECT i.uid, i.name, i.is_folder, i.mime_type, i.size, i.is_favorite, i.trash_root IS NOT NULL, "
      "i.updated_at, CASE WHEN i.is_folder THEN (SELECT COUNT(*) FROM items c WHERE c.parent_id = i.id "
      "AND c.trash_root IS i.trash_root) ELSE 0 END "
      "FROM items i WHERE i.owner_id = ? AND i.parent_id IS ? AND i.trash_root IS ?" ORDERING);
  bind_children_query(s, owner, folder);
  while (s.step()) {
    ItemView v;
    v.uid = s.text_view(0);
    v.name = s.text_view(1);
    v.is_folder = s.int64(2) != 0;
    v.mime_type = s.text_view(3);
    v.size = s.int64(4);
    v.favorite = s.int64(5) != 0;
    v.in_trash = s.int64(6) != 0;
    v.updated_ms = s.int64(7);
    v.children = s.int64(8);
    // Called before the next step, because the memory behind text_view lasts only until then.
    visit(v);
  }
}

std::vector<Item> SqliteMetadataStore::trash(std::int64_t owner) {
  Lease c(*this);
  // Lists only what was trashed itself, as those rows name themselves as trash_root. The contents
  // of a trashed folder carry the folder's id and stay out.
  auto s = c->prepare("SELECT " ITEM_COLUMNS " FROM items i WHERE i.owner_id = ? AND i.trash_root = i.id" ORDERING);
  s.bind(1, owner);
  return read_items(s);
}

std::vector<Item> SqliteMetadataStore::search(std::int64_t owner, const std::string& folded_text) {
  Lease c(*this);
  // Through the trigram index where it can narrow the search; each candidate is then checked with
  // the same test as the full scan below, so both give exactly the same items.
  if (auto query = search_terms::trigram_query(folded_text)) {
    // SQLite keeps the left table of a CROSS JOIN as the outer loop, so the index match drives the
    // query and items are looked up by id.
    auto s = c->prepare("SELECT " ITEM_COLUMNS
                        " FROM items_search f CROSS JOIN items i ON i.id = f.rowid "
                        "WHERE items_search MATCH ? AND i.owner_id = ? AND i.trash_root IS NULL "
                        "AND instr(i.name_folded, ?) > 0" ORDERING);
    s.bind(1, *query).bind(2, owner).bind(3, folded_text);
    return read_items(s);
  }
  // Used when trigram_query gives no query. instr takes the text literally, so % and _ are not
  // wildcards as they would be in LIKE.
  auto s = c->prepare("SELECT " ITEM_COLUMNS
                      " FROM items i WHERE i.owner_id = ? AND i.trash_root IS NULL "
                      "AND instr(i.name_folded, ?) > 0" ORDERING);
  s.bind(1, owner).bind(2, folded_text);
  return read_items(s);
}

std::vector<Crumb> SqliteMetadataStore::breadcrumb(std::int64_t owner, const Item& folder) {
  Lease c(*this);
  // Climbs from the folder to the top, counting steps, then lists the highest depth first. For
  // folder 9 inside 4 inside 2 the walk gives 9 at 0, 4 at 1 and 2 at 2, so the result reads 2, 4,
  // 9.
  auto s = c->prepare(
      "WITH RECURSIVE up(id, depth) AS (SELECT ?, 0 UNION ALL "
      "SELECT i.parent_id, up.depth + 1 FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
      "SELECT i.uid, i.name FROM up JOIN items i ON i.id = up.id WHERE i.owner_id = ? ORDER BY up.depth DESC");
  s.bind(1, folder.id).bind(2, owner);
  std::vector<Crumb> out;
  while (s.step()) out.push_back({s.text(0), s.text(1)});
  return out;
}

Usage SqliteMetadataStore::usage(std::int64_t owner) {
  Lease c(*this);
  auto s = c->prepare("SELECT quota, used FROM users WHERE id = ?");
  s.bind(1, owner);
  if (!s.step()) return {};
  // The used space, column 1, goes in before the quota, column 0.
  return Usage{s.int64(1), s.int64(0)};
}

std::int64_t SqliteMetadataStore::quota(std::int64_t owner) {
  Lease c(*this);
  auto s = c->prepare("SELECT quota FROM users WHERE id = ?");
  s.bind(1, owner);
  // An unknown owner gets 0.
  return s.step() ? s.int64(0) : 0;
}

// Needs no connection, as the versions are kept in memory under their own mutex. A caller that
// stores items under a version should read the version first: a change in between then only causes
// another read, while the other order could file old items under the new number.
std::uint64_t SqliteMetadataStore::items_version(std::int64_t owner) {
  std::lock_guard lock(versions_mutex_);
  // An owner not seen yet gets a number that no earlier state of its items had.
  auto [it, added] = versions_.try_emplace(owner, next_version_);
  if (added) ++next_version_;
  return it->second;
}

// Runs however the change ends, also after an exception or an early return, where it costs no more
// than a needless new version. All owners draw from one counter: if it stands at 8, this owner
// gets 8 and the next change of any owner gets 9.
SqliteMetadataStore::ItemsChanged::~ItemsChanged() {
  std::lock_guard lock(store_.versions_mutex_);
  store_.versions_[owner_] = store_.next_version_++;
}

}  // namespace redar
