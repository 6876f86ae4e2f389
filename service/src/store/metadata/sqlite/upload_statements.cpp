// The SQLite statements of resumable uploads' rows. A finish runs in the owner's IMMEDIATE change,
// which already holds the database's write lock, so its read of the row needs no lock of its own.
#include "store/metadata/sqlite/dialect.hpp"

namespace redar::sqlite {

#define UPLOAD_COLUMNS \
  "id, owner_id, name, parent_uid, mime_type, replace_uid, if_match, length, object_id, held, expires_at, item_uid"

const sql::UploadStatements Dialect::upload_sql = {
    .insert_upload = "INSERT INTO uploads(" UPLOAD_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    .upload_of_owner = "SELECT " UPLOAD_COLUMNS " FROM uploads WHERE id = ? AND owner_id = ?",
    .upload_for_update = "SELECT " UPLOAD_COLUMNS " FROM uploads WHERE id = ? AND owner_id = ?",
    .all_uploads = "SELECT " UPLOAD_COLUMNS " FROM uploads",
    .lease_upload =
        "UPDATE uploads SET lease_holder = ?1, lease_until = ?2 WHERE id = ?3 AND item_uid IS NULL AND "
        "(lease_holder IS NULL OR lease_holder = ?1 OR lease_until < ?4)",
    .release_upload = "UPDATE uploads SET lease_holder = NULL, lease_until = 0 WHERE id = ? AND lease_holder = ?",
    .release_all_uploads = "UPDATE uploads SET lease_holder = NULL, lease_until = 0 WHERE lease_holder IS NOT NULL",
    .release_uploads_of =
        "UPDATE uploads SET lease_holder = NULL, lease_until = 0 "
        "WHERE substr(lease_holder, 1, length(?1) + 1) = ?1 || '/'",
    .extend_upload = "UPDATE uploads SET expires_at = ? WHERE id = ?",
    .finish_upload =
        "UPDATE uploads SET item_uid = ?, expires_at = ?, held = 0, lease_holder = NULL, "
        "lease_until = 0 WHERE id = ?",
    .end_upload = "DELETE FROM uploads WHERE id = ?",
    .upload_holds =
        "SELECT COALESCE(SUM(held), 0) FROM uploads WHERE owner_id = ? AND item_uid IS NULL AND "
        "expires_at > ?",
};

}  // namespace redar::sqlite
