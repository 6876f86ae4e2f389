// The PostgreSQL statements of resumable uploads' rows. A finish reads its row FOR UPDATE inside
// the owner's change, whose lock on the owner's row already orders it after every other finish.
#include "store/metadata/postgres/dialect.hpp"

namespace redar::postgres {

// The order binds the insert's $1 to $12 and each SELECT's result positions, so a new column must
// be added at its end and given a placeholder. The lease columns are not in it: the statements
// below set them separately.
#define UPLOAD_COLUMNS \
  "id, owner_id, name, parent_uid, mime_type, replace_uid, if_match, length, object_id, held, expires_at, item_uid"

// lease_upload takes an unfinished row that is free, already held by $1 (a renewal) or leased
// until before $4; zero changed rows means the lease was not had. release_uploads_of compares a
// prefix by length, so with $1 = 'a' it frees 'a/7' but not 'ab/7', and a % in $1 is no wildcard.
// upload_holds casts because PostgreSQL sums bigint as numeric.
const sql::UploadStatements Dialect::upload_sql = {
    .insert_upload =
        "INSERT INTO uploads(" UPLOAD_COLUMNS ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
    .upload_of_owner = "SELECT " UPLOAD_COLUMNS " FROM uploads WHERE id = $1 AND owner_id = $2",
    .upload_for_update = "SELECT " UPLOAD_COLUMNS " FROM uploads WHERE id = $1 AND owner_id = $2 FOR UPDATE",
    .all_uploads = "SELECT " UPLOAD_COLUMNS " FROM uploads",
    .lease_upload =
        "UPDATE uploads SET lease_holder = $1, lease_until = $2 WHERE id = $3 AND item_uid IS NULL AND "
        "(lease_holder IS NULL OR lease_holder = $1 OR lease_until < $4)",
    .release_upload = "UPDATE uploads SET lease_holder = NULL, lease_until = 0 WHERE id = $1 AND lease_holder = $2",
    .release_all_uploads = "UPDATE uploads SET lease_holder = NULL, lease_until = 0 WHERE lease_holder IS NOT NULL",
    .release_uploads_of =
        "UPDATE uploads SET lease_holder = NULL, lease_until = 0 "
        "WHERE left(lease_holder, length($1) + 1) = $1 || '/'",
    .extend_upload = "UPDATE uploads SET expires_at = $1 WHERE id = $2",
    .finish_upload =
        "UPDATE uploads SET item_uid = $1, expires_at = $2, held = 0, lease_holder = NULL, "
        "lease_until = 0 WHERE id = $3",
    .end_upload = "DELETE FROM uploads WHERE id = $1",
    .upload_holds =
        "SELECT COALESCE(SUM(held), 0)::bigint FROM uploads WHERE owner_id = $1 AND item_uid IS NULL AND "
        "expires_at > $2",
};

}  // namespace redar::postgres
