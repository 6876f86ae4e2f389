// The PostgreSQL statements of share links. A revoke or a retirement runs inside the owner's
// change, whose lock on the owner's row orders it after every other change of the owner's links, on
// any instance, so that a link leaves its item's count exactly once.
#include "store/metadata/postgres/dialect.hpp"
#include "store/metadata/sql/item_columns.hpp"

namespace redar::postgres {

const sql::ShareStatements Dialect::share_sql = {
    .insert_share =
        "INSERT INTO shares(id, digest, item_id, owner_id, password_hash, expires_at, created_at, counted) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, true)",
    .count_share =
        "UPDATE items SET shares = shares + 1, stamp = u.items_version FROM users u WHERE u.id = items.owner_id "
        "AND items.id = $1",
    .uncount_share =
        "UPDATE items SET shares = shares - 1, stamp = u.items_version FROM users u WHERE u.id = items.owner_id "
        "AND items.id = $1",
    .shares_of =
        "SELECT s.id, i.uid, s.password_hash, s.expires_at, s.created_at FROM shares s JOIN items i ON i.id = "
        "s.item_id WHERE s.item_id = $1 ORDER BY s.created_at, s.id",
    .remove_share = "DELETE FROM shares WHERE id = $1 AND owner_id = $2 RETURNING item_id, counted",
    .open_share = "SELECT " REDAR_ITEM_COLUMNS_UNCOUNTED
                  ", s.id, s.password_hash, s.expires_at, s.created_at, "
                  "s.owner_id FROM shares s JOIN items i ON i.id = s.item_id WHERE s.digest = $1",
    .any_expired =
        "SELECT 1 FROM shares WHERE owner_id = $1 AND counted AND expires_at IS NOT NULL AND expires_at <= $2 LIMIT 1",
    .retire_expired =
        "UPDATE shares SET counted = false WHERE owner_id = $1 AND counted AND expires_at IS NOT NULL "
        "AND expires_at <= $2 RETURNING item_id",
};

}  // namespace redar::postgres
