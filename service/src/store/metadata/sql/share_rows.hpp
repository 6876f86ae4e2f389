#pragma once
// Share links' rows and the count of live links kept on each item.
//
// The count (items.shares) holds the links whose row says `counted`: set when a link is made,
// cleared once when it expires. A link that expired is taken out of its item's count by
// fold_expired_shares, which the listings call first: an indexed look for an expired counted link
// of the owner (one row or none, whatever the size of the listing), and only when there is one a
// change of the owner's items that retires every such link and takes each out of its item's
// count. So a listing reads the count from the row it reads anyway, true at the moment it is read,
// with no count or sweep per listing; and the change it makes is seen by the listing cache like
// any other change of the owner's items.
#include "errors.hpp"
#include "store/metadata/sql/item_columns.hpp"
#include "store/metadata/sql/parameters.hpp"
#include "store/metadata/sql/store.hpp"

namespace redar {

namespace sql {

// The share columns from `first` on: id, password hash, expiry, creation (without the item's uid
// when `with_uid` is false).
template <class Rows>
ShareRow read_share(Rows& rows, int first, bool with_uid) {
  ShareRow row;
  int at = first;
  row.id = rows.text(at++);
  if (with_uid) row.item_uid = rows.text(at++);
  if (!rows.is_null(at)) row.password_hash = rows.text(at);
  ++at;
  row.expires_ms = rows.optional_int64(at++);
  row.created_ms = rows.int64(at);
  return row;
}

}  // namespace sql

template <SqlDialect D>
ShareRow SqlMetadataStore<D>::add_share(std::int64_t owner, const std::string& uid, const NewShare& share,
                                        std::int64_t now_ms) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  const auto item = current_item(*c, owner, uid, std::nullopt);
  if (item.in_trash()) throw ServiceError(ErrorKind::InTrash, "the item is in the trash");
  std::optional<std::string> password;
  if (!share.password_hash.empty()) password = share.password_hash;
  c->execute(D::share_sql.insert_share, share.id, sql::Bytes{share.digest}, item.id, owner, password, share.expires_ms,
             now_ms);
  c->execute(D::share_sql.count_share, item.id);
  change.commit();
  return ShareRow{share.id, item.uid, share.password_hash, share.expires_ms, now_ms};
}

template <SqlDialect D>
std::vector<ShareRow> SqlMetadataStore<D>::shares_of(std::int64_t owner, const std::string& uid) {
  auto c = pool_.lease();
  auto item = D::storable(uid) ? sql::read_one_item(c->fetch(D::sql.item_of_owner, uid, owner)) : std::nullopt;
  if (!item) throw ServiceError(ErrorKind::NotFound, "no such item");
  auto rows = c->fetch(D::share_sql.shares_of, item->id);
  std::vector<ShareRow> out;
  while (rows.next()) out.push_back(sql::read_share(rows, 0, true));
  return out;
}

template <SqlDialect D>
bool SqlMetadataStore<D>::remove_share(std::int64_t owner, const std::string& id) {
  if (!D::storable(id)) return false;
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  std::optional<std::int64_t> item;
  bool counted = false;
  {
    auto rows = c->fetch(D::share_sql.remove_share, id, owner);
    while (rows.next()) {
      item = rows.int64(0);
      counted = rows.flag(1);
    }
  }
  if (!item) return false;
  if (counted) c->execute(D::share_sql.uncount_share, *item);
  change.commit();
  return true;
}

template <SqlDialect D>
std::optional<OpenedShare> SqlMetadataStore<D>::open_share(const std::string& digest) {
  auto c = pool_.lease();
  auto rows = c->fetch(D::share_sql.open_share, sql::Bytes{digest});
  if (!rows.next()) return std::nullopt;
  OpenedShare out;
  out.item = sql::read_item(rows);
  out.share = sql::read_share(rows, sql::item_column::kCount, false);
  out.share.item_uid = out.item.uid;
  out.owner = rows.int64(sql::item_column::kCount + 4);
  return out;
}

template <SqlDialect D>
std::optional<ItemPlace> SqlMetadataStore<D>::item_place(std::int64_t owner, const std::string& uid) {
  if (!D::storable(uid)) return std::nullopt;
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.parent, uid, owner);
  if (!rows.next()) return std::nullopt;
  return ItemPlace{rows.int64(0), rows.flag(1), !rows.is_null(2)};
}

template <SqlDialect D>
void SqlMetadataStore<D>::fold_expired_shares(std::int64_t owner, std::int64_t now_ms) {
  auto c = pool_.lease();
  if (!c->fetch(D::share_sql.any_expired, owner, now_ms).next()) return;
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  std::vector<std::int64_t> items;
  {
    auto rows = c->fetch(D::share_sql.retire_expired, owner, now_ms);
    while (rows.next()) items.push_back(rows.int64(0));
  }
  for (auto item : items) c->execute(D::share_sql.uncount_share, item);
  change.commit();
}

template <SqlDialect D>
bool SqlMetadataStore<D>::lies_within(std::int64_t inner, std::int64_t outer) {
  auto c = pool_.lease();
  return c->fetch(D::sql.is_below, inner, outer).next();
}

}  // namespace redar
