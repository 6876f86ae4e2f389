/*
 * Public methods lease a connection, open a Change on it, decide and write through helpers that
 * take that connection, and commit last; live_subtree only reads and opens no Change. The helpers
 * never commit, so they can be combined in one change, as change_item does with trash_in and
 * restore_in. An exception or early return before the commit leaves the change uncommitted. New
 * names go through free_name, which numbers a taken one, whereas change_item refuses it. Methods
 * that drop or replace content return the old blob ids to the caller, after the commit.
 */
#pragma once
// Changing items: creating, favouring, trashing, restoring and deleting. Each change runs in the
// dialect's ItemsChange, which puts it after every other change of the owner (so a free name and
// the quota are decided on everything committed before) and changes the owner's items version. The
// used space follows by trigger in the same transaction.
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "store/metadata/sql/item_columns.hpp"
#include "store/metadata/sql/store.hpp"
#include "store/names.hpp"

namespace redar {

// Resolves a uid to the row id of a live folder. The row gives the id, the folder flag and the
// trash root, and the checks run in that order, so a trashed file is reported as not a folder.
template <SqlDialect D>
std::int64_t SqlMetadataStore<D>::parent_id(Connection& c, std::int64_t owner, const std::string& uid) {
  if (!D::storable(uid)) throw ServiceError(ErrorKind::NotFound, "parent folder not found");
  auto rows = c.fetch(D::sql.parent, uid, owner);
  if (!rows.next()) throw ServiceError(ErrorKind::NotFound, "parent folder not found");
  if (!rows.flag(1)) throw ServiceError(ErrorKind::NotAFolder, "parent is not a folder");
  if (!rows.is_null(2)) throw ServiceError(ErrorKind::InTrash, "parent folder is in the trash");
  return rows.int64(0);
}

// Gives the name itself when free, else a numbered form of it. The answer holds only while the
// caller's Change keeps other changes of the owner out. except_id leaves out an item that is being
// placed again; new items pass 0.
template <SqlDialect D>
std::string SqlMetadataStore<D>::free_name(Connection& c, std::int64_t owner, std::optional<std::int64_t> parent,
                                           const std::string& name, bool is_file, std::int64_t except_id) {
  if (!c.fetch(D::sql.name_taken, owner, parent, name, except_id).next()) return name;
  // Taken: every name of the folder from "stem (" up to, not including, "stem )" (byte order, one
  // range of the folder's index of names); the first number that none of them carries is free.
  const auto form = names::numbered_form(name, is_file);
  std::string end = form.prefix;
  // The prefix ends in '(' and ')' is the next byte, so the range from prefix to end holds just
  // the names that begin with the prefix.
  end.back() = ')';
  auto rows = c.fetch(D::sql.names_between, owner, parent, form.prefix, end, except_id);
  std::vector<int> taken;
  // A name in the range that carries no number of this form, such as one with other text in the
  // brackets, takes no number away.
  while (rows.next())
    if (auto n = names::number_in(rows.text_view(0), form); n > 0) taken.push_back(n);
  return names::numbered(name, is_file, names::first_free_number(std::move(taken)));
}

// A null file makes a folder. The caller must have opened the Change, resolved the parent and, for
// a file, checked the quota.
template <SqlDialect D>
Item SqlMetadataStore<D>::insert(Connection& c, std::int64_t owner, std::optional<std::int64_t> parent,
                                 const std::string& name, const NewFile* file, std::int64_t now_ms) {
  const bool is_folder = file == nullptr;
  auto final_name = free_name(c, owner, parent, name, !is_folder, 0);
  // Left empty for a folder, so these columns are bound as null. For a file they are views into
  // it, valid as long as the caller's NewFile.
  std::optional<std::string_view> mime_type, blob, hash;
  std::int64_t size = 0;
  if (file) {
    mime_type = file->mime_type;
    blob = file->blob;
    size = file->size;
    hash = file->content_hash;
  }
  auto rows = c.fetch(D::sql.insert_item, random_uid(), owner, parent, final_name, names::fold(final_name), is_folder,
                      mime_type, size, blob, hash, now_ms);
  std::int64_t id = 0;
  while (rows.next()) id = rows.int64(0);  // to the statement's end, where SQLite completes it
  // Read back in the same transaction, so the caller gets the row as stored, with the final name.
  return *item_by_id(c, id);
}

template <SqlDialect D>
Item SqlMetadataStore<D>::create_folder(std::int64_t owner, const std::optional<std::string>& parent_uid,
                                        const std::string& name, std::int64_t now_ms) {
  // The lease is declared before the Change and so destroyed after it: the connection returns to
  // the pool once the change has ended. The other changing methods keep this order too.
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  std::optional<std::int64_t> parent;
  if (parent_uid) parent = parent_id(*c, owner, *parent_uid);
  auto item = insert(*c, owner, parent, name, nullptr, now_ms);
  change.commit();
  return item;
}

template <SqlDialect D>
Item SqlMetadataStore<D>::add_file(std::int64_t owner, const std::optional<std::string>& parent_uid, NewFile file,
                                   std::int64_t now_ms) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  std::optional<std::int64_t> parent;
  if (parent_uid) parent = parent_id(*c, owner, *parent_uid);
  // Read inside the change, so two files added at once cannot both take the last free space. With
  // 90 used of 100, a file of 10 fits and one of 11 is refused; an owner without an account row is
  // refused too.
  const std::optional<Usage> account = change.account();
  if (!account || account->used + file.size > account->limit)
    throw ServiceError(ErrorKind::Quota, "the file does not fit in the storage quota");
  auto item = insert(*c, owner, parent, file.name, &file, now_ms);
  change.commit();
  return item;
}

// Only the id of the given item is used; the owner goes into the statement as well. The single
// write needs no earlier read, hence one_statement.
template <SqlDialect D>
void SqlMetadataStore<D>::set_favorite(std::int64_t owner, const Item& item, bool favorite, std::int64_t now_ms) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::one_statement);
  c->execute(D::sql.set_favorite, favorite, now_ms, item.id, owner);
  change.commit();
}

// Shared by move_to_trash and change_item. The caller must have found the item live within the
// same Change.
template <SqlDialect D>
void SqlMetadataStore<D>::trash_in(Connection& c, std::int64_t id, std::int64_t now_ms) {
  c.execute(D::sql.trash_subtree, id, now_ms);
  c.execute(D::sql.touch, now_ms, id);
}

template <SqlDialect D>
void SqlMetadataStore<D>::move_to_trash(std::int64_t owner, const Item& item, std::int64_t now_ms) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  // Read again inside the change: only a live item moves, with its live subtree.
  {
    // The caller's item may be out of date. When it is gone or already in the trash, the method
    // returns without a commit and nothing changes.
    auto rows = c->fetch(D::sql.trash_state, item.id, owner);
    if (!rows.next() || !rows.is_null(0)) return;
  }
  trash_in(*c, item.id, now_ms);
  change.commit();
}

// Does nothing when the item is gone or not in the trash. The restored item may come back under
// another folder and another name than it had.
template <SqlDialect D>
void SqlMetadataStore<D>::restore_in(Connection& c, std::int64_t owner, std::int64_t id, std::int64_t now_ms) {
  auto current = item_by_id(c, id);
  if (!current || !current->trash_root) return;
  // Back into the old folder while that folder is live; otherwise into the root.
  std::optional<std::int64_t> parent = current->parent;
  if (parent) {
    auto p = item_by_id(c, *parent);
    // Placing it in a folder that is itself trashed or deleted would leave a live item nobody can
    // reach by its folder, so it goes to the root.
    if (!p || p->trash_root) parent.reset();
  }
  // Named first, while still in the trash, so the item is never live under a taken name (a unique
  // index of live names would refuse it). The rest of its subtree lies in folders below it.
  auto name = free_name(c, owner, parent, current->name, !current->is_folder, id);
  c.execute(D::sql.place, parent, name, names::fold(name), now_ms, id);
  // Uses the trash root read at the start, before place wrote to the row.
  c.execute(D::sql.untrash_subtree, id, *current->trash_root);
}

template <SqlDialect D>
void SqlMetadataStore<D>::restore(std::int64_t owner, const Item& item, std::int64_t now_ms) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  restore_in(*c, owner, item.id, now_ms);
  change.commit();
}

// Folders have a null content id and add nothing to the list. The caller owns the commit, so the
// ids must not be acted on before it.
template <SqlDialect D>
std::vector<std::string> SqlMetadataStore<D>::delete_in(Connection& c, std::int64_t owner, std::int64_t id) {
  // One statement removes the subtree and gives the content ids of what it removed.
  std::vector<std::string> blobs;
  auto rows = c.fetch(D::sql.delete_subtree, id, owner);
  while (rows.next())
    if (!rows.is_null(0)) blobs.push_back(rows.text(0));
  return blobs;
}

template <SqlDialect D>
std::vector<std::string> SqlMetadataStore<D>::delete_tree(std::int64_t owner, const Item& item) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  // Returned only once the commit has succeeded, so content is not given up for rows that a failed
  // change keeps.
  auto blobs = delete_in(*c, owner, item.id);
  change.commit();
  return blobs;
}

// Finds the item live or trashed; callers that need a live one check it themselves. An unstorable
// uid counts as not found. On a version conflict the exception carries the item as it is now.
template <SqlDialect D>
Item SqlMetadataStore<D>::current_item(Connection& c, std::int64_t owner, const std::string& uid,
                                       std::optional<std::int64_t> expected) {
  std::optional<Item> item;
  if (D::storable(uid)) item = sql::read_one_item(c.fetch(D::sql.item_of_owner, uid, owner));
  if (!item) throw ServiceError(ErrorKind::NotFound, "no such item");
  if (expected && *expected != item->version) throw VersionMismatch(std::move(*item));
  return std::move(*item);
}

// The version is compared first, so an outdated version gives VersionMismatch even when the item
// is a folder or in the trash.
template <SqlDialect D>
Item SqlMetadataStore<D>::replaced_file(Connection& c, std::int64_t owner, const std::string& uid,
                                        std::optional<std::int64_t> expected) {
  auto item = current_item(c, owner, uid, expected);
  if (item.is_folder) throw ServiceError(ErrorKind::NotAFile, "a folder has no content");
  if (item.in_trash()) throw ServiceError(ErrorKind::InTrash, "the file is in the trash");
  return item;
}

template <SqlDialect D>
std::vector<std::string> SqlMetadataStore<D>::delete_tree_at(std::int64_t owner, const std::string& uid,
                                                             std::int64_t expected) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  // The version check and the deletion share one Change, so no other change of the owner can slip
  // in between. A trashed item is accepted as well.
  const auto item = current_item(*c, owner, uid, expected);
  auto blobs = delete_in(*c, owner, item.id);
  change.commit();
  return blobs;
}

// Makes the same checks as parent_id, in the same order, with messages that speak of a target.
template <SqlDialect D>
std::int64_t SqlMetadataStore<D>::target_folder(Connection& c, std::int64_t owner, const std::string& uid) {
  if (!D::storable(uid)) throw ServiceError(ErrorKind::NotFound, "target folder not found");
  auto rows = c.fetch(D::sql.parent, uid, owner);
  if (!rows.next()) throw ServiceError(ErrorKind::NotFound, "target folder not found");
  if (!rows.flag(1)) throw ServiceError(ErrorKind::NotAFolder, "the target is not a folder");
  if (!rows.is_null(2)) throw ServiceError(ErrorKind::InTrash, "the target folder is in the trash");
  return rows.int64(0);
}

// Applies name and place, then the favourite mark, then trash or restore, all or nothing. The
// decisions use the item as read at the start, so renaming a trashed item is refused even when the
// same request restores it.
template <SqlDialect D>
Item SqlMetadataStore<D>::change_item(std::int64_t owner, const std::string& uid, const ItemChange& wanted,
                                      std::int64_t now_ms) {
  auto c = pool_.lease();
  // The change holds the owner's lock from its first statement: the checks below (a free name, no
  // cycle) are decided on everything committed before, and no other change of the owner comes
  // between them and the update.
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  auto item = current_item(*c, owner, uid, wanted.expected_version);
  if (wanted.name || wanted.move) {
    if (item.in_trash()) throw ServiceError(ErrorKind::InTrash, "the item is in the trash");
    std::optional<std::int64_t> parent = item.parent;
    if (wanted.move) {
      // A move without a parent uid goes to the root.
      parent = wanted.parent_uid ? std::optional<std::int64_t>(target_folder(*c, owner, *wanted.parent_uid))
                                 : std::optional<std::int64_t>();
      if (item.is_folder && parent && c->fetch(D::sql.is_below, *parent, item.id).next())
        throw ServiceError(ErrorKind::Cycle, "a folder cannot go into itself or below itself");
    }
    const std::string name = wanted.name ? *wanted.name : item.name;
    // The item itself is left out, so keeping its own name is no conflict. The check uses the new
    // folder when the request also moves it.
    if (c->fetch(D::sql.name_taken, owner, parent, name, item.id).next())
      throw ServiceError(ErrorKind::NameTaken, "an item of the folder has this name");
    // Skipped when nothing differs, so such a request does not write a new change time.
    if (parent != item.parent || name != item.name)
      c->execute(D::sql.move_item, parent, name, names::fold(name), now_ms, item.id);
  }
  if (wanted.favorite && *wanted.favorite != item.favorite)
    c->execute(D::sql.set_favorite, *wanted.favorite, now_ms, item.id, owner);
  if (wanted.deleted && *wanted.deleted && !item.in_trash()) trash_in(*c, item.id, now_ms);
  if (wanted.deleted && !*wanted.deleted && item.in_trash()) restore_in(*c, owner, item.id, now_ms);
  auto changed = *item_by_id(*c, item.id);
  change.commit();
  return changed;
}

// A file is returned alone without a second query; a folder's tree comes from its row id.
template <SqlDialect D>
std::vector<Item> SqlMetadataStore<D>::live_subtree(std::int64_t owner, const std::string& uid) {
  auto c = pool_.lease();
  auto top = current_item(*c, owner, uid, std::nullopt);
  if (top.in_trash()) throw ServiceError(ErrorKind::InTrash, "the item is in the trash");
  if (!top.is_folder) return {std::move(top)};
  return sql::read_items(c->fetch(D::sql.live_subtree, top.id));
}

// items must not be empty: the top comes first and each folder before what it holds. blobs runs
// parallel to items, with the new content id of items[i] at blobs[i]; a folder's entry is not
// read.
template <SqlDialect D>
Item SqlMetadataStore<D>::add_copy(std::int64_t owner, const std::vector<Item>& items,
                                   const std::vector<std::string>& blobs, const std::optional<std::string>& parent_uid,
                                   const std::optional<std::string>& name, std::optional<std::int64_t> expected,
                                   std::int64_t now_ms) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  const auto& top = items.front();
  if (current_item(*c, owner, top.uid, expected).in_trash())
    throw ServiceError(ErrorKind::InTrash, "the item is in the trash");
  const std::optional<std::int64_t> parent =
      parent_uid ? std::optional<std::int64_t>(target_folder(*c, owner, *parent_uid)) : std::optional<std::int64_t>();
  std::int64_t bytes = 0;
  // The whole copy is weighed before the first insert. With 60 used of 100, files of 30 and 20 are
  // refused together, though the first alone would fit.
  for (const auto& it : items) bytes += it.size;
  const std::optional<Usage> account = change.account();
  if (!account || account->used + bytes > account->limit)
    throw ServiceError(ErrorKind::Quota, "the copy does not fit in the storage quota");
  // The names below the top are those of one folder each, so free already.
  std::unordered_map<std::int64_t, std::int64_t> copied;  // source id -> copy id
  std::int64_t top_id = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    const bool first = i == 0;
    const auto item_name = first ? free_name(*c, owner, parent, name ? *name : it.name, !it.is_folder, 0) : it.name;
    // If source folder 5 was copied as 40, a child with parent 5 goes into 40. A parent not copied
    // yet makes at() throw, which abandons the change.
    const std::optional<std::int64_t> in = first ? parent : std::optional<std::int64_t>(copied.at(*it.parent));
    std::optional<std::string_view> mime_type, blob, hash;
    if (!it.is_folder) {
      mime_type = it.mime_type;
      blob = blobs[i];
      // An unknown hash is stored as null, not as empty text.
      if (!it.content_hash.empty()) hash = it.content_hash;
    }
    auto rows = c->fetch(D::sql.insert_item, random_uid(), owner, in, item_name, names::fold(item_name), it.is_folder,
                         mime_type, it.size, blob, hash, now_ms);
    std::int64_t id = 0;
    while (rows.next()) id = rows.int64(0);
    copied[it.id] = id;
    if (first) top_id = id;
  }
  auto made = *item_by_id(*c, top_id);
  change.commit();
  return made;
}

template <SqlDialect D>
typename MetadataStore::ReplacedContent SqlMetadataStore<D>::replace_content(std::int64_t owner, const std::string& uid,
                                                                             const NewFile& file,
                                                                             std::optional<std::int64_t> expected,
                                                                             std::int64_t now_ms) {
  auto c = pool_.lease();
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  auto item = replaced_file(*c, owner, uid, expected);
  const std::optional<Usage> account = change.account();
  // The old content's size is given back first: with 90 used of 100 and an old size of 30, a new
  // size of 40 fits and 41 does not.
  if (!account || account->used - item.size + file.size > account->limit)
    throw ServiceError(ErrorKind::Quota, "the file does not fit in the storage quota");
  // An empty type in the upload keeps the file's present one.
  const std::string& mime_type = file.mime_type.empty() ? item.mime_type : file.mime_type;
  c->execute(D::sql.set_content, file.blob, file.size, file.content_hash, mime_type, now_ms, item.id);
  // Pairs the updated item with the blob id read before the update, which the row no longer holds.
  ReplacedContent done{*item_by_id(*c, item.id), item.blob};
  change.commit();
  return done;
}

}  // namespace redar
