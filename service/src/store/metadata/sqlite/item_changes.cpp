// Changing the SQLite store's items: creating, favouring, trashing, restoring and deleting, each in
// one transaction that also keeps the owner's used space (by triggers).
#include <algorithm>

#include "errors.hpp"
#include "store/metadata/sqlite/item_rows.hpp"
#include "store/metadata/sqlite/sqlite_store.hpp"
#include "store/names.hpp"

namespace redar {

using namespace sqlite_rows;

namespace {

// The caller must pass a set uid. A folder of another owner is reported as not found, just like a
// missing one. Called inside the caller's transaction, so the folder cannot be trashed or deleted
// before the new item is in it.
std::int64_t parent_id(db::Connection& c, std::int64_t owner, const std::optional<std::string>& parent_uid) {
  auto s = c.prepare("SELECT id, is_folder, trash_root FROM items WHERE uid = ? AND owner_id = ?");
  s.bind(1, *parent_uid).bind(2, owner);
  if (!s.step()) throw ServiceError(ErrorKind::NotFound, "parent folder not found");
  if (!s.int64(1)) throw ServiceError(ErrorKind::BadInput, "parent is not a folder");
  if (!s.is_null(2)) throw ServiceError(ErrorKind::Conflict, "parent folder is in the trash");
  return s.int64(0);
}

// Returns the name itself if no live item of the folder has it, else a numbered form. except_id
// leaves one item out of the comparison: restore passes the item being restored, which would
// otherwise clash with itself, and insert passes 0. The answer holds only while the caller's write
// transaction lasts.
std::string free_name(db::Connection& c, std::int64_t owner, std::optional<std::int64_t> parent,
                      const std::string& name, bool is_file, std::int64_t except_id) {
  {
    auto s = c.prepare(
        "SELECT 1 FROM items WHERE owner_id = ? AND parent_id IS ? AND trash_root IS NULL "
        "AND name = ? AND id <> ?");
    // An empty parent is bound as NULL, and IS then matches the items in the root.
    s.bind(1, owner).bind(2, parent).bind(3, name).bind(4, except_id);
    if (!s.step()) return name;
  }
  // Taken: every name of the folder that starts with the numbered form's prefix, in one range of
  // the items_by_parent index ("stem (" up to, not including, "stem )"); the first number that none
  // of them carries is free.
  const auto form = names::numbered_form(name, is_file);
  // ')' is the byte right after '(', so the range holds just the names starting with the prefix:
  // for "a (" it ends at "a )", which takes in "a (2)" and leaves out "a )".
  std::string end = form.prefix;
  end.back() = ')';
  auto s = c.prepare(
      "SELECT name FROM items WHERE owner_id = ? AND parent_id IS ? AND trash_root IS NULL "
      "AND name >= ? AND name < ? AND id <> ?");
  s.bind(1, owner).bind(2, parent).bind(3, form.prefix).bind(4, end).bind(5, except_id);
  std::vector<int> taken;
  // The range can also hold names that only begin like a numbered one; those without a positive
  // number are skipped.
  while (s.step())
    if (auto n = names::number_in(s.text(0), form); n > 0) taken.push_back(n);
  return names::numbered(name, is_file, names::first_free_number(std::move(taken)));
}

// Runs in the caller's transaction, which must also cover the parent check, so that the name found
// free is still free at the insert. file is null for a folder.
Item insert(db::Connection& c, std::int64_t owner, std::optional<std::int64_t> parent, const std::string& name,
            bool is_folder, const NewFile* file, std::int64_t now_ms) {
  auto final_name = free_name(c, owner, parent, name, !is_folder, 0);
  auto s = c.prepare(
      "INSERT INTO items(uid, owner_id, parent_id, name, name_folded, is_folder, mime_type, size, blob_id, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, random_uid()).bind(2, owner).bind(3, parent).bind(4, final_name).bind(5, names::fold(final_name));
  s.bind(6, std::int64_t{is_folder ? 1 : 0});
  if (file) {
    s.bind(7, file->mime_type).bind(8, file->size).bind(9, file->blob);
  } else {
    // The NULL blob_id keeps folders out of the blob lists of delete_tree and all_blobs.
    s.bind_null(7).bind(8, std::int64_t{0}).bind_null(9);
  }
  s.bind(10, now_ms).run();
  // Read back so that the caller gets the row as stored, with its new id, uid and final name.
  return *item_by_id(c, c.last_insert_rowid());
}

}  // namespace

Item SqliteMetadataStore::create_folder(std::int64_t owner, const std::optional<std::string>& parent_uid,
                                        const std::string& name, std::int64_t now_ms) {
  Lease c(*this);
  // Declared after the lease and before the transaction, because destructors run in reverse: the
  // transaction ends first, then the owner's version is raised, then the connection is given back.
  // Raised before the commit, the new version could be paired with the old items. The other
  // changes keep this order.
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  std::optional<std::int64_t> parent;
  if (parent_uid) parent = parent_id(*c, owner, parent_uid);
  auto item = insert(*c, owner, parent, name, true, nullptr, now_ms);
  tx.commit();
  return item;
}

Item SqliteMetadataStore::add_file(std::int64_t owner, const std::optional<std::string>& parent_uid, NewFile file,
                                   std::int64_t now_ms) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  std::optional<std::int64_t> parent;
  if (parent_uid) parent = parent_id(*c, owner, parent_uid);
  {
    // Checked under the write lock, so two uploads cannot both take the last free space. An exact
    // fit passes: with quota 100 and 70 used, 30 bytes are stored and 31 are refused. An unknown
    // owner is refused in the same way.
    auto s = c->prepare("SELECT quota, used FROM users WHERE id = ?");
    s.bind(1, owner);
    if (!s.step() || s.int64(1) + file.size > s.int64(0))
      throw ServiceError(ErrorKind::TooLarge, "the file does not fit in the storage quota");
  }
  auto item = insert(*c, owner, parent, file.name, false, &file, now_ms);
  tx.commit();
  return item;
}

void SqliteMetadataStore::set_favorite(std::int64_t owner, const Item& item, bool favorite, std::int64_t now_ms) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  // A single statement is its own transaction, so none is opened. An item that is gone or belongs
  // to someone else matches no row and nothing is changed.
  c->prepare("UPDATE items SET is_favorite = ?, updated_at = ? WHERE id = ? AND owner_id = ?")
      .bind(1, std::int64_t{favorite ? 1 : 0})
      .bind(2, now_ms)
      .bind(3, item.id)
      .bind(4, owner)
      .run();
}

void SqliteMetadataStore::move_to_trash(std::int64_t owner, const Item& item, std::int64_t now_ms) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  // Read again under the write lock: only a live item moves, with its live subtree.
  {
    auto s = c->prepare("SELECT trash_root FROM items WHERE id = ? AND owner_id = ?");
    s.bind(1, item.id).bind(2, owner);
    if (!s.step() || !s.is_null(0)) return;
  }
  // Each moved row records the item that was trashed. Say folder 5 holds 6 and 7, and 7 was
  // trashed before: 5 and 6 get trash_root 5, while 7 keeps 7 and the walk does not go below it.
  // So 7 stays a separate entry in the trash.
  c->prepare(
       "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
       "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root IS NULL) "
       "UPDATE items SET trash_root = ?1, deleted_at = ?2 WHERE id IN (SELECT id FROM sub)")
      .bind(1, item.id)
      .bind(2, now_ms)
      .run();
  // Only the trashed item itself gets a new change time; its contents keep theirs.
  c->prepare("UPDATE items SET updated_at = ? WHERE id = ?").bind(1, now_ms).bind(2, item.id).run();
  tx.commit();
}

void SqliteMetadataStore::restore(std::int64_t owner, const Item& item, std::int64_t now_ms) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  // Read again under the write lock, as the caller's copy may be out of date. An item that is gone
  // or already live is left alone.
  auto current = item_by_id(*c, item.id);
  if (!current || !current->trash_root) return;
  // Back into the old folder while that folder is live; otherwise into the root.
  std::optional<std::int64_t> parent = current->parent;
  if (parent) {
    auto p = item_by_id(*c, *parent);
    if (!p || p->trash_root) parent.reset();
  }
  // Takes back only what went into the trash together with the item. With 5 and 6 trashed as 5,
  // and 7 earlier on its own, restoring 5 revives 5 and 6 but not 7. Restoring just 6 works too:
  // its parent 5 is still in the trash, so 6 goes to the root.
  c->prepare(
       "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
       "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root = ?2) "
       "UPDATE items SET trash_root = NULL, deleted_at = NULL WHERE id IN (SELECT id FROM sub)")
      .bind(1, item.id)
      .bind(2, *current->trash_root)
      .run();
  // The old name may have been taken in the meantime, in which case the item comes back under a
  // numbered one.
  auto name = free_name(*c, owner, parent, current->name, !current->is_folder, item.id);
  c->prepare("UPDATE items SET parent_id = ?, name = ?, name_folded = ?, updated_at = ? WHERE id = ?")
      .bind(1, parent)
      .bind(2, name)
      .bind(3, names::fold(name))
      .bind(4, now_ms)
      .bind(5, item.id)
      .run();
  tx.commit();
}

// Deletes the item with everything below it and returns the blob ids those rows held, one entry
// per row. An item of another owner starts an empty walk, so nothing is deleted and the list is
// empty.
std::vector<std::string> SqliteMetadataStore::delete_tree(std::int64_t owner, const Item& item) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  std::vector<std::string> blobs;
  {
    // The ids are collected before the rows that hold them are deleted. Unlike in move_to_trash,
    // the walk ignores trash_root, so parts trashed separately are deleted as well. The DELETE
    // below repeats this walk, and the two must stay alike or the list would not match the deleted
    // rows.
    auto s = c->prepare(
        "WITH RECURSIVE sub(id) AS (SELECT id FROM items WHERE id = ?1 AND owner_id = ?2 UNION ALL "
        "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id) "
        "SELECT blob_id FROM items WHERE id IN (SELECT id FROM sub) AND blob_id IS NOT NULL");
    s.bind(1, item.id).bind(2, owner);
    while (s.step()) blobs.push_back(s.text(0));
  }
  c->prepare(
       "WITH RECURSIVE sub(id) AS (SELECT id FROM items WHERE id = ?1 AND owner_id = ?2 UNION ALL "
       "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id) "
       "DELETE FROM items WHERE id IN (SELECT id FROM sub)")
      .bind(1, item.id)
      .bind(2, owner)
      .run();
  tx.commit();
  return blobs;
}

// Covers every owner and the trash too; a blob used by several rows appears once.
std::unordered_set<std::string> SqliteMetadataStore::all_blobs() {
  Lease c(*this);
  auto s = c->prepare("SELECT blob_id FROM items WHERE blob_id IS NOT NULL");
  std::unordered_set<std::string> out;
  while (s.step()) out.insert(s.text(0));
  return out;
}

}  // namespace redar
