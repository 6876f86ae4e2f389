// Changing the PostgreSQL store's items: creating, favouring, trashing, restoring and deleting. Each
// change runs in one transaction that first takes the owner's row (lock_owner), so the changes of
// one owner, from any instance, run one after another: a free name and the quota are decided on
// everything committed before. The used space follows by trigger in the same transaction.
#include <algorithm>

#include "errors.hpp"
#include "store/metadata/postgres/item_rows.hpp"
#include "store/metadata/postgres/postgres_store.hpp"
#include "store/names.hpp"

namespace redar {

using namespace pg_rows;

namespace {

struct Owner {
  bool found = false;
  std::int64_t quota = 0;
  std::int64_t used = 0;
};

// Locks the owner's row until the transaction ends and raises its items version, which then changes
// exactly when the change commits. Read committed: every later statement of the transaction sees
// what other changes of the owner committed before the lock was granted.
Owner lock_owner(pg::Connection& c, std::int64_t owner) {
  auto r = c.query("UPDATE users SET items_version = items_version + 1 WHERE id = $1 RETURNING quota, used",
                   pg::Params().add(owner));
  if (r.rows() == 0) return {};
  return Owner{true, r.int64(0, 0), r.int64(0, 1)};
}

std::int64_t parent_id(pg::Connection& c, std::int64_t owner, const std::string& parent_uid) {
  if (!pg::is_storable_text(parent_uid)) throw ServiceError(ErrorKind::NotFound, "parent folder not found");
  auto r = c.query("SELECT id, is_folder, trash_root FROM items WHERE uid = $1 AND owner_id = $2",
                   pg::Params().add(parent_uid).add(owner));
  if (r.rows() == 0) throw ServiceError(ErrorKind::NotFound, "parent folder not found");
  if (!r.flag(0, 1)) throw ServiceError(ErrorKind::BadInput, "parent is not a folder");
  if (!r.is_null(0, 2)) throw ServiceError(ErrorKind::Conflict, "parent folder is in the trash");
  return r.int64(0, 0);
}

// The name itself when no other live item of the folder has it, else the first free numbered form.
// The folder is read through items_live_names (its key has COALESCE(parent_id, 0) for the root).
std::string free_name(pg::Connection& c, std::int64_t owner, std::optional<std::int64_t> parent,
                      const std::string& name, bool is_file, std::int64_t except_id) {
  {
    auto r = c.query(
        "SELECT 1 FROM items WHERE owner_id = $1 AND COALESCE(parent_id, 0) = COALESCE($2::bigint, 0) "
        "AND trash_root IS NULL AND name = $3 AND id <> $4",
        pg::Params().add(owner).add(parent).add(name).add(except_id));
    if (r.rows() == 0) return name;
  }
  // Taken: every name of the folder from "stem (" up to, not including, "stem )" (byte order); the
  // first number that none of them carries is free.
  const auto form = names::numbered_form(name, is_file);
  std::string end = form.prefix;
  end.back() = ')';
  auto r = c.query(
      "SELECT name FROM items WHERE owner_id = $1 AND COALESCE(parent_id, 0) = COALESCE($2::bigint, 0) "
      "AND trash_root IS NULL AND name >= $3 AND name < $4 AND id <> $5",
      pg::Params().add(owner).add(parent).add(form.prefix).add(end).add(except_id));
  std::vector<int> taken;
  for (int row = 0; row < r.rows(); ++row)
    if (auto n = names::number_in(r.text_view(row, 0), form); n > 0) taken.push_back(n);
  return names::numbered(name, is_file, names::first_free_number(std::move(taken)));
}

Item insert(pg::Connection& c, std::int64_t owner, std::optional<std::int64_t> parent, const std::string& name,
            bool is_folder, const NewFile* file, std::int64_t now_ms) {
  auto final_name = free_name(c, owner, parent, name, !is_folder, 0);
  pg::Params params;
  params.add(random_uid()).add(owner).add(parent).add(final_name).add(names::fold(final_name)).add(is_folder);
  if (file) {
    params.add(file->mime_type).add(file->size).add(file->blob);
  } else {
    params.add_null().add(std::int64_t{0}).add_null();
  }
  params.add(now_ms);
  auto r = c.query(
      "INSERT INTO items(uid, owner_id, parent_id, name, name_folded, is_folder, mime_type, size, blob_id, "
      "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
      params);
  return *item_by_id(c, r.int64(0, 0));
}

}  // namespace

Item PostgresMetadataStore::create_folder(std::int64_t owner, const std::optional<std::string>& parent_uid,
                                          const std::string& name, std::int64_t now_ms) {
  Lease c(*this);
  pg::Transaction tx(*c);
  lock_owner(*c, owner);
  std::optional<std::int64_t> parent;
  if (parent_uid) parent = parent_id(*c, owner, *parent_uid);
  auto item = insert(*c, owner, parent, name, true, nullptr, now_ms);
  tx.commit();
  return item;
}

Item PostgresMetadataStore::add_file(std::int64_t owner, const std::optional<std::string>& parent_uid, NewFile file,
                                     std::int64_t now_ms) {
  Lease c(*this);
  pg::Transaction tx(*c);
  const auto account = lock_owner(*c, owner);
  std::optional<std::int64_t> parent;
  if (parent_uid) parent = parent_id(*c, owner, *parent_uid);
  if (!account.found || account.used + file.size > account.quota)
    throw ServiceError(ErrorKind::TooLarge, "the file does not fit in the storage quota");
  auto item = insert(*c, owner, parent, file.name, false, &file, now_ms);
  tx.commit();
  return item;
}

void PostgresMetadataStore::set_favorite(std::int64_t owner, const Item& item, bool favorite, std::int64_t now_ms) {
  Lease c(*this);
  pg::Transaction tx(*c);
  lock_owner(*c, owner);
  c->query("UPDATE items SET is_favorite = $1, updated_at = $2 WHERE id = $3 AND owner_id = $4",
           pg::Params().add(favorite).add(now_ms).add(item.id).add(owner));
  tx.commit();
}

void PostgresMetadataStore::move_to_trash(std::int64_t owner, const Item& item, std::int64_t now_ms) {
  Lease c(*this);
  pg::Transaction tx(*c);
  lock_owner(*c, owner);
  // Read again under the owner's lock: only a live item moves, with its live subtree.
  auto r =
      c->query("SELECT trash_root FROM items WHERE id = $1 AND owner_id = $2", pg::Params().add(item.id).add(owner));
  if (r.rows() == 0 || !r.is_null(0, 0)) return;
  c->query(
      "WITH RECURSIVE sub(id) AS (SELECT $1::bigint UNION ALL "
      "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root IS NULL) "
      "UPDATE items SET trash_root = $1, deleted_at = $2 WHERE id IN (SELECT id FROM sub)",
      pg::Params().add(item.id).add(now_ms));
  c->query("UPDATE items SET updated_at = $1 WHERE id = $2", pg::Params().add(now_ms).add(item.id));
  tx.commit();
}

void PostgresMetadataStore::restore(std::int64_t owner, const Item& item, std::int64_t now_ms) {
  Lease c(*this);
  pg::Transaction tx(*c);
  lock_owner(*c, owner);
  auto current = item_by_id(*c, item.id);
  if (!current || !current->trash_root) return;
  // Back into the old folder while that folder is live; otherwise into the root.
  std::optional<std::int64_t> parent = current->parent;
  if (parent) {
    auto p = item_by_id(*c, *parent);
    if (!p || p->trash_root) parent.reset();
  }
  // Named first, while still in the trash, so the item is never live under a taken name (the
  // unique index of live names would refuse it). The rest of its subtree lies in folders below it.
  auto name = free_name(*c, owner, parent, current->name, !current->is_folder, item.id);
  c->query("UPDATE items SET parent_id = $1, name = $2, name_folded = $3, updated_at = $4 WHERE id = $5",
           pg::Params().add(parent).add(name).add(names::fold(name)).add(now_ms).add(item.id));
  c->query(
      "WITH RECURSIVE sub(id) AS (SELECT $1::bigint UNION ALL "
      "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root = $2) "
      "UPDATE items SET trash_root = NULL, deleted_at = NULL WHERE id IN (SELECT id FROM sub)",
      pg::Params().add(item.id).add(*current->trash_root));
  tx.commit();
}

std::vector<std::string> PostgresMetadataStore::delete_tree(std::int64_t owner, const Item& item) {
  Lease c(*this);
  pg::Transaction tx(*c);
  lock_owner(*c, owner);
  // One statement removes the subtree and returns the content ids of what it removed.
  auto r = c->query(
      "WITH RECURSIVE sub(id) AS (SELECT id FROM items WHERE id = $1 AND owner_id = $2 UNION ALL "
      "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id) "
      "DELETE FROM items WHERE id IN (SELECT id FROM sub) RETURNING blob_id",
      pg::Params().add(item.id).add(owner));
  std::vector<std::string> blobs;
  for (int row = 0; row < r.rows(); ++row)
    if (!r.is_null(row, 0)) blobs.push_back(r.text(row, 0));
  tx.commit();
  return blobs;
}

}  // namespace redar
