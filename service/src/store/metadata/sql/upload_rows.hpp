/*
 * A store method works on one pooled connection, and most need just a single statement of
 * upload_sql. begin_upload and finish_upload open an ItemsChange as well, so that their checks and
 * writes commit together or not at all. The bytes held by a started upload count against the quota
 * until finish_upload writes the item's uid into the row and brings the hold to 0. The row stays
 * after that, to answer a repeated finish with the same item.
 */
#pragma once
// Resumable uploads' rows: their checks at the start, their lease, and their end in the same change
// as the file they make, so that an upload is recorded exactly once whoever finishes it and however
// often.
#include "errors.hpp"
#include "store/metadata/sql/item_columns.hpp"
#include "store/metadata/sql/store.hpp"

namespace redar {

namespace sql {

// Columns are read by position, so a statement whose rows come here must select the upload columns
// in their listed order, and next() must have returned true first.
template <class Rows>
UploadRow read_upload(Rows& rows) {
  UploadRow row;
  row.id = rows.text(0);
  row.owner = rows.int64(1);
  row.name = rows.text(2);
  // text() gives an empty string for NULL, so the test is what keeps "no parent" apart from an
  // empty uid.
  if (!rows.is_null(3)) row.parent_uid = rows.text(3);
  row.mime_type = rows.text(4);
  if (!rows.is_null(5)) row.replace_uid = rows.text(5);
  row.if_match = rows.optional_int64(6);
  row.length = rows.int64(7);
  row.object_id = rows.text(8);
  row.held = rows.int64(9);
  row.expires_ms = rows.int64(10);
  if (!rows.is_null(11)) row.item_uid = rows.text(11);
  return row;
}

}  // namespace sql

template <SqlDialect D>
void SqlMetadataStore<D>::begin_upload(const UploadRow& row, std::int64_t held_elsewhere, std::int64_t now_ms) {
  auto c = pool_.lease();
  Change change(*c, versions_, row.owner, ChangeSize::several_statements);
  // A replacement is checked only for the errors replaced_file throws; its result is dropped.
  // finish_upload runs the same check again, because the file can change or go to the trash in
  // between.
  if (row.replace_uid) {
    replaced_file(*c, row.owner, *row.replace_uid, row.if_match);
  } else {
    std::optional<std::int64_t> parent;
    if (row.parent_uid) parent = parent_id(*c, row.owner, *row.parent_uid);
    if (!D::storable(row.name) || c->fetch(D::sql.name_taken, row.owner, parent, row.name, 0).next())
      throw ServiceError(ErrorKind::NameTaken, "an item of the folder has this name");
  }
  const std::optional<Usage> account = change.account();
  std::int64_t open = 0;
  {
    auto rows = c->fetch(D::upload_sql.upload_holds, row.owner, now_ms);
    // A sum over no uploads can be NULL, which leaves open at 0.
    if (rows.next() && !rows.is_null(0)) open = rows.int64(0);
  }
  // Reaching the limit exactly is allowed: with a limit of 100, 60 used and 20 open, a new hold of
  // 20 fits and one of 21 does not. An owner without an account row gets the quota error too.
  if (!account || account->used + open + held_elsewhere + row.held > account->limit)
    throw ServiceError(ErrorKind::Quota, "the file does not fit in the storage quota");
  c->execute(D::upload_sql.insert_upload, row.id, row.owner, row.name, row.parent_uid, row.mime_type, row.replace_uid,
             row.if_match, row.length, row.object_id, row.held, row.expires_ms, row.item_uid);
  change.commit();
}

template <SqlDialect D>
std::optional<UploadRow> SqlMetadataStore<D>::upload(std::int64_t owner, const std::string& id) {
  if (!D::storable(id)) return std::nullopt;
  auto c = pool_.lease();
  auto rows = c->fetch(D::upload_sql.upload_of_owner, id, owner);
  if (!rows.next()) return std::nullopt;
  return sql::read_upload(rows);
}

template <SqlDialect D>
bool SqlMetadataStore<D>::lease_upload(const std::string& id, const std::string& holder, std::int64_t until_ms,
                                       std::int64_t now_ms) {
  auto c = pool_.lease();
  // No row changes when another holder's lease still runs or the id is unknown, and both give
  // false.
  return c->execute(D::upload_sql.lease_upload, holder, until_ms, id, now_ms) > 0;
}

template <SqlDialect D>
void SqlMetadataStore<D>::release_upload(const std::string& id, const std::string& holder) {
  auto c = pool_.lease();
  c->execute(D::upload_sql.release_upload, id, holder);
}

template <SqlDialect D>
void SqlMetadataStore<D>::release_all_uploads() {
  auto c = pool_.lease();
  c->execute(D::upload_sql.release_all_uploads);
}

template <SqlDialect D>
void SqlMetadataStore<D>::extend_upload(const std::string& id, std::int64_t expires_ms) {
  auto c = pool_.lease();
  c->execute(D::upload_sql.extend_upload, expires_ms, id);
}

template <SqlDialect D>
FinishedUploadRow SqlMetadataStore<D>::finish_upload(std::int64_t owner, const std::string& id, const NewFile& file,
                                                     std::int64_t expires_ms, std::int64_t now_ms) {
  auto c = pool_.lease();
  // The owner's change orders this after every other finish of the same upload: the first one
  // records the file, any later one finds its uid.
  Change change(*c, versions_, owner, ChangeSize::several_statements);
  std::optional<UploadRow> row;
  {
    auto rows = c->fetch(D::upload_sql.upload_for_update, id, owner);
    if (rows.next()) row = sql::read_upload(rows);
  }
  if (!row) throw ServiceError(ErrorKind::NotFound, "no such upload");
  FinishedUploadRow done;
  // A repeated finish returns the recorded item with no commit, so the change rolls back and the
  // owner's change number stays as it was. fresh is set only on the path that records the file.
  if (row->item_uid) {
    auto item = sql::read_one_item(c->fetch(D::sql.item_of_owner, *row->item_uid, owner));
    if (!item) throw ServiceError(ErrorKind::NotFound, "the upload's file is gone");
    done.item = std::move(*item);
    return done;
  }
  const std::optional<Usage> account = change.account();
  if (row->replace_uid) {
    auto item = replaced_file(*c, owner, *row->replace_uid, row->if_match);
    // The old content's size is taken off first: with 90 used, a file of 30 replaced by one of 35
    // makes 95 and fits a limit of 100.
    if (!account || account->used - item.size + file.size > account->limit)
      throw ServiceError(ErrorKind::Quota, "the file does not fit in the storage quota");
    const std::string& mime_type = file.mime_type.empty() ? item.mime_type : file.mime_type;
    c->execute(D::sql.set_content, file.blob, file.size, file.content_hash, mime_type, now_ms, item.id);
    // The row was updated in this same transaction, so it is there to be read. item still holds
    // the state before the update, which is where old_blob comes from.
    done.item = *item_by_id(*c, item.id);
    done.old_blob = item.blob;
  } else {
    std::optional<std::int64_t> parent;
    if (row->parent_uid) parent = parent_id(*c, owner, *row->parent_uid);
    if (!account || account->used + file.size > account->limit)
      throw ServiceError(ErrorKind::Quota, "the file does not fit in the storage quota");
    done.item = insert(*c, owner, parent, file.name, &file, now_ms);
  }
  // Storing the uid in the same transaction as the file is what sends a later finish into the
  // early return above.
  c->execute(D::upload_sql.finish_upload, done.item.uid, expires_ms, id);
  change.commit();
  done.fresh = true;
  return done;
}

template <SqlDialect D>
void SqlMetadataStore<D>::end_upload(const std::string& id) {
  if (!D::storable(id)) return;
  auto c = pool_.lease();
  c->execute(D::upload_sql.end_upload, id);
}

template <SqlDialect D>
std::vector<UploadRow> SqlMetadataStore<D>::all_uploads() {
  auto c = pool_.lease();
  auto rows = c->fetch(D::upload_sql.all_uploads);
  std::vector<UploadRow> out;
  while (rows.next()) out.push_back(sql::read_upload(rows));
  return out;
}

template <SqlDialect D>
std::int64_t SqlMetadataStore<D>::upload_holds(std::int64_t owner, std::int64_t now_ms) {
  auto c = pool_.lease();
  auto rows = c->fetch(D::upload_sql.upload_holds, owner, now_ms);
  // begin_upload runs this statement itself, since a call to this method would lease a second
  // connection and read outside its transaction.
  return rows.next() && !rows.is_null(0) ? rows.int64(0) : 0;
}

}  // namespace redar
