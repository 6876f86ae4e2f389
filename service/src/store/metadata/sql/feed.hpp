#pragma once
// The change feed: pages of an owner's entries read in one snapshot, and the pruning of old removal
// entries. The stamps and removal entries themselves are written by the schema's triggers, in the
// transaction of each change, so no change can commit without its entries.
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/metadata/sql/item_columns.hpp"
#include "store/metadata/sql/store.hpp"

namespace redar {

namespace sql {
// The feed's item rows carry the stamp after the item columns (the 17th column: the SQLite dialect
// sorts by its position).
inline constexpr int kStampColumn = item_column::kCount;
}  // namespace sql

template <SqlDialect D>
std::string SqlMetadataStore<D>::database_id() {
  std::lock_guard lock(database_id_mutex_);
  if (database_id_.empty()) {
    auto c = pool_.lease();
    auto rows = c->fetch(D::sql.database_id);
    if (!rows.next()) throw db::Error("the metadata database has no id (its schema is incomplete)");
    database_id_ = rows.text(0);
  }
  return database_id_;
}

template <SqlDialect D>
std::int64_t SqlMetadataStore<D>::latest_change(std::int64_t owner) {
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.change_bounds, owner);
  return rows.next() ? rows.int64(0) : 0;
}

template <SqlDialect D>
bool SqlMetadataStore<D>::changed_after(std::int64_t owner, ChangePoint after) {
  auto c = pool_.lease();
  return c->fetch(D::sql.entries_after, owner, after.stamp, after.id).next();
}

template <SqlDialect D>
std::optional<FeedPage> SqlMetadataStore<D>::changes(std::int64_t owner, std::optional<ChangePoint> after,
                                                     std::size_t limit) {
  if (limit == 0) limit = 1;
  auto c = pool_.lease();
  sql::Transaction<Connection> snapshot(*c, D::kReadSnapshot);
  std::int64_t latest = 0, floor = 0;
  {
    auto rows = c->fetch(D::sql.change_bounds, owner);
    if (rows.next()) {
      latest = rows.int64(0);
      floor = rows.int64(1);
    }
  }
  // A place before the end of the last pruned change may have missed a removal.
  if (after && (*after < ChangePoint{floor, std::numeric_limits<std::int64_t>::max()} || after->stamp > latest))
    return std::nullopt;
  const ChangePoint from = after.value_or(ChangePoint{});

  // One more row of each kind than a page holds: the first limit + 1 entries of the feed are
  // among them, whichever kind they are.
  const auto wanted = static_cast<std::int64_t>(limit) + 1;
  std::vector<Item> items;
  std::vector<std::int64_t> stamps;
  {
    auto rows = c->fetch(D::sql.feed_items, owner, from.stamp, from.id, wanted);
    while (rows.next()) {
      items.push_back(sql::read_item(rows));
      stamps.push_back(rows.int64(sql::kStampColumn));
    }
  }
  struct Removal {
    ChangePoint at;
    std::string uid;
  };
  std::vector<Removal> removals;
  {
    auto rows = c->fetch(D::sql.feed_removals, owner, from.stamp, from.id, wanted);
    while (rows.next()) removals.push_back({{rows.int64(0), rows.int64(1)}, rows.text(2)});
  }
  // Every folder above the items, with its own place in the feed: read one level up at a time, each
  // level by the ids of its folders (a few lookups, where a walk in one recursive query would be
  // planned for many).
  struct Folder {
    Item item;
    ChangePoint at;
  };
  std::unordered_map<std::int64_t, Folder> folders;
  for (auto level = sql::parent_ids(items); !level.empty();) {
    std::vector<std::int64_t> above;
    auto rows = c->fetch(D::sql.feed_folders, owner, sql::ids_json(level));
    while (rows.next()) {
      auto folder = sql::read_item(rows);
      const ChangePoint at{rows.int64(sql::kStampColumn), folder.id};
      if (folder.parent && !folders.contains(*folder.parent)) above.push_back(*folder.parent);
      folders.emplace(folder.id, Folder{std::move(folder), at});
    }
    std::erase_if(above, [&folders](std::int64_t id) { return folders.contains(id); });
    level = std::move(above);
  }
  snapshot.commit();

  FeedPage page;
  std::unordered_set<std::int64_t> given;  // items given in this page
  std::size_t i = 0, r = 0;
  ChangePoint last = from;
  while (i < items.size() || r < removals.size()) {
    const bool item_next =
        r == removals.size() || (i < items.size() && ChangePoint{stamps[i], items[i].id} < removals[r].at);
    if (!item_next) {
      if (page.entries.size() + 1 > limit) {
        page.more = true;
        break;
      }
      page.entries.push_back({std::nullopt, std::move(removals[r].uid)});
      last = removals[r++].at;
      continue;
    }
    // A folder above the item that comes later in the feed may be unknown to the client (made, or
    // moved, after the item was last changed): its current record goes first, from the top down.
    // One that comes earlier was given before, in this page or an earlier one.
    const ChangePoint at{stamps[i], items[i].id};
    std::vector<const Item*> above;
    for (auto parent = items[i].parent; parent && !given.contains(*parent);) {
      auto f = folders.find(*parent);
      if (f == folders.end() || f->second.at <= at) break;
      above.push_back(&f->second.item);
      parent = f->second.item.parent;
    }
    const bool repeated = given.contains(items[i].id);
    const std::size_t adds = above.size() + (repeated ? 0 : 1);
    // A page holds at most `limit` entries, unless the first one needs more folders before it.
    if (!page.entries.empty() && page.entries.size() + adds > limit) {
      page.more = true;
      break;
    }
    for (auto a = above.rbegin(); a != above.rend(); ++a) {
      given.insert((*a)->id);
      page.entries.push_back({**a, {}});
    }
    if (!repeated) {
      given.insert(items[i].id);
      page.entries.push_back({std::move(items[i]), {}});
    }
    last = at;
    ++i;
  }
  // At the end, the next page begins after the latest change seen in the snapshot: every entry up
  // to it was read, and a change that gave no entry is passed too.
  page.next = page.more ? last : ChangePoint{latest, std::numeric_limits<std::int64_t>::max()};
  return page;
}

template <SqlDialect D>
std::int64_t SqlMetadataStore<D>::prune_changes(std::int64_t now_ms, std::int64_t keep_ms, std::int64_t keep_changes) {
  auto c = pool_.lease();
  std::vector<std::pair<std::int64_t, std::int64_t>> owners;  // owner, highest stamp to drop
  {
    auto rows = c->fetch(D::sql.prunable_removals, now_ms - keep_ms, keep_changes);
    while (rows.next()) owners.emplace_back(rows.int64(0), rows.int64(1));
  }
  std::int64_t dropped = 0;
  for (const auto& [owner, stamp] : owners) {
    // The floor first: it takes the owner's row, so no change of the owner runs meanwhile, and a
    // page reads the floor and the entries in one snapshot.
    sql::Transaction<Connection> tx(*c);
    c->execute(D::sql.raise_floor, stamp, owner);
    dropped += c->execute(D::sql.drop_removals, owner, stamp);
    tx.commit();
  }
  return dropped;
}

}  // namespace redar
