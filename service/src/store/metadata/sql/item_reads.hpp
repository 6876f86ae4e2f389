/*
 * Answers read queries about stored items by running the dialect's prepared statements and turning
 * their rows into values. A method without a Connection parameter leases one from the pool for the
 * length of the call, while those that take a Connection run on the one their caller holds. Whole
 * items go through the readers in item_columns.hpp, so a statement's columns must keep the order
 * those expect. Trash and search results can come from many folders, so both pass through
 * add_locations, which fills in each item's path before they are returned.
 */
#pragma once
// Reading items: single items, listings, the trash, search, breadcrumbs and the owner's figures.
#include <unordered_map>

#include "store/metadata/sql/item_columns.hpp"
#include "store/metadata/sql/parameters.hpp"
#include "store/metadata/sql/store.hpp"

namespace redar {

template <SqlDialect D>
std::optional<Item> SqlMetadataStore<D>::item_by_id(Connection& c, std::int64_t id) {
  return sql::read_one_item(c.fetch(D::sql.item_by_id, id));
}

// Hands back the open rows rather than a list, so the caller must keep its lease while it reads
// them. The folder's trash root goes along as a parameter so that only children in the same trash
// state match. With a deduced return type, this has to be defined before the methods that call it.
template <SqlDialect D>
auto SqlMetadataStore<D>::children_rows(Connection& c, const char* in_root, const char* in_folder, std::int64_t owner,
                                        const Item* folder) {
  if (!folder) return c.fetch(in_root, owner);
  return c.fetch(in_folder, owner, folder->id, folder->trash_root);
}

template <SqlDialect D>
std::optional<Item> SqlMetadataStore<D>::item(std::int64_t owner, const std::string& uid) {
  // A uid that cannot be a text parameter is answered as not found, before a connection is taken.
  if (!D::storable(uid)) return std::nullopt;
  auto c = pool_.lease();
  return sql::read_one_item(c->fetch(D::sql.item_of_owner, uid, owner));
}

template <SqlDialect D>
std::optional<Item> SqlMetadataStore<D>::item_by_uid(const std::string& uid) {
  if (!D::storable(uid)) return std::nullopt;
  auto c = pool_.lease();
  return sql::read_one_item(c->fetch(D::sql.item_by_uid, uid));
}

template <SqlDialect D>
std::vector<Item> SqlMetadataStore<D>::children(std::int64_t owner, const Item* folder) {
  auto c = pool_.lease();
  return sql::read_items(children_rows(*c, D::sql.children_of_root, D::sql.children_of_folder, owner, folder));
}

// Streams the listing one row at a time. The view given to `visit` is valid only during that call,
// so a visitor must copy what it keeps; the connection stays leased until the last visit returns.
template <SqlDialect D>
void SqlMetadataStore<D>::each_child(std::int64_t owner, const Item* folder,
                                     const std::function<void(const ItemView&)>& visit) {
  auto c = pool_.lease();
  auto rows = children_rows(*c, D::sql.listed_in_root, D::sql.listed_in_folder, owner, folder);
  std::optional<std::string_view> parent_uid;
  if (folder) parent_uid = folder->uid;
  while (rows.next()) visit(sql::view_listed(rows, parent_uid));
}

template <SqlDialect D>
std::vector<Item> SqlMetadataStore<D>::trash(std::int64_t owner) {
  auto c = pool_.lease();
  auto items = sql::read_items(c->fetch(D::sql.trash, owner));
  add_locations(*c, owner, items);
  return items;
}

template <SqlDialect D>
void SqlMetadataStore<D>::add_locations(Connection& c, std::int64_t owner, std::vector<Item>& items) {
  // One query for the page: every folder above any of the items, walked up once each.
  struct Folder {
    std::optional<std::int64_t> parent;
    std::string name;
  };
  // Folders by id, filled before any path is built: the walk below keeps pointers to the names in
  // it.
  std::unordered_map<std::int64_t, Folder> folders;
  if (const auto ids = sql::parent_ids(items); !ids.empty()) {
    auto rows = c.fetch(D::sql.folders_above, owner, sql::ids_json(ids));
    while (rows.next()) folders[rows.int64(0)] = Folder{rows.optional_int64(1), rows.text(2)};
  }
  // Finished paths by parent id, so items in the same folder share one walk.
  std::unordered_map<std::int64_t, std::string> paths;
  for (auto& it : items) {
    if (!it.parent) {
      it.location = "";
      continue;
    }
    auto known = paths.find(*it.parent);
    if (known == paths.end()) {
      std::vector<const std::string*> up;
      // Climbs from the parent to the root. The size bound ends the loop even if the parent links
      // formed a cycle: with 3 folders it stops after 4 names at the latest.
      for (auto at = it.parent; at && up.size() <= folders.size();) {
        auto f = folders.find(*at);
        if (f == folders.end()) break;
        up.push_back(&f->second.name);
        at = f->second.parent;
      }
      std::string path;
      // Names were gathered innermost first, so they are joined in reverse: "2024" then "Photos"
      // becomes "Photos / 2024".
      for (auto n = up.rbegin(); n != up.rend(); ++n) {
        if (!path.empty()) path += " / ";
        path += **n;
      }
      known = paths.emplace(*it.parent, std::move(path)).first;
    }
    it.location = known->second;
  }
}

template <SqlDialect D>
std::vector<Item> SqlMetadataStore<D>::search(std::int64_t owner, const std::string& folded_text) {
  auto c = pool_.lease();
  // A text that cannot be a text parameter is compared as bytes. A match begins where a character
  // of the name begins, so a text that begins with a continuation byte is in no name.
  std::vector<Item> items;
  if (!D::storable(folded_text)) {
    // The mask keeps the top two bits: 0xA9 gives 0x80 and ends the search here, while 0xC3 gives
    // 0xC0 and goes on.
    if ((static_cast<unsigned char>(folded_text[0]) & 0xC0) == 0x80) return {};
    items = sql::read_items(c->fetch(D::sql.search_bytes, owner, sql::Bytes{folded_text}));
  } else if (auto term = D::index_term(folded_text)) {
    // Through the index where it can narrow the search; each candidate is then checked with the
    // same test as the full scan, so both give exactly the same items.
    items = sql::read_items(c->fetch(D::sql.search_indexed, owner, *term, folded_text));
  } else {
    items = sql::read_items(c->fetch(D::sql.search_scan, owner, folded_text));
  }
  add_locations(*c, owner, items);
  return items;
}

template <SqlDialect D>
std::vector<Crumb> SqlMetadataStore<D>::breadcrumb(std::int64_t owner, const Item& folder) {
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.breadcrumb, folder.id, owner);
  std::vector<Crumb> out;
  while (rows.next()) out.push_back({rows.text(0), rows.text(1)});
  return out;
}

template <SqlDialect D>
Usage SqlMetadataStore<D>::usage(std::int64_t owner) {
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.usage, owner);
  if (!rows.next()) return {};
  // The statement gives the quota first and the used size second; Usage takes them the other way
  // round.
  return Usage{rows.int64(1), rows.int64(0)};
}

template <SqlDialect D>
std::int64_t SqlMetadataStore<D>::quota(std::int64_t owner) {
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.quota, owner);
  // An owner without a row gets 0, the same answer as a stored quota of 0.
  return rows.next() ? rows.int64(0) : 0;
}

// Works in batches ordered by id: passing the last id of one batch as `after` continues with the
// next.
template <SqlDialect D>
std::vector<UnhashedFile> SqlMetadataStore<D>::unhashed_files(std::int64_t after, std::size_t limit) {
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.unhashed_files, after, static_cast<std::int64_t>(limit));
  std::vector<UnhashedFile> out;
  while (rows.next()) out.push_back({rows.int64(0), rows.text(1)});
  return out;
}

// The statement takes the hash first, then the id and blob. The caller is not told whether a row
// changed.
template <SqlDialect D>
void SqlMetadataStore<D>::set_content_hash(std::int64_t id, const std::string& blob, const std::string& hash) {
  auto c = pool_.lease();
  c->execute(D::sql.set_content_hash, hash, id, blob);
}

template <SqlDialect D>
std::unordered_set<std::string> SqlMetadataStore<D>::all_blobs() {
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.all_blobs);
  std::unordered_set<std::string> out;
  while (rows.next()) out.insert(rows.text(0));
  return out;
}

}  // namespace redar
