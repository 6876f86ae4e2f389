// The SQLite statements of share links. The listing reads an item's count of live links from
// items_listing; expired links are found through shares_expiring, which holds only the counted
// links that have an expiry.
#include "store/metadata/sql/item_columns.hpp"
#include "store/metadata/sqlite/dialect.hpp"

namespace redar::sqlite {

const sql::ShareStatements Dialect::share_sql = {
    .insert_share =
        "INSERT INTO shares(id, digest, item_id, owner_id, password_hash, expires_at, created_at, counted) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
    .count_share =
        "UPDATE items SET shares = shares + 1, stamp = (SELECT items_version FROM users WHERE id = items.owner_id) "
        "WHERE id = ?",
    .uncount_share =
        "UPDATE items SET shares = shares - 1, stamp = (SELECT items_version FROM users WHERE id = items.owner_id) "
        "WHERE id = ?",
    .shares_of =
        "SELECT s.id, i.uid, s.password_hash, s.expires_at, s.created_at FROM shares s JOIN items i ON i.id = "
        "s.item_id WHERE s.item_id = ? ORDER BY s.created_at, s.id",
    .remove_share = "DELETE FROM shares WHERE id = ? AND owner_id = ? RETURNING item_id, counted",
    .open_share = "SELECT " REDAR_ITEM_COLUMNS_UNCOUNTED
                  ", s.id, s.password_hash, s.expires_at, s.created_at, "
                  "s.owner_id FROM shares s JOIN items i ON i.id = s.item_id WHERE s.digest = ?",
    .any_expired =
        "SELECT 1 FROM shares WHERE owner_id = ? AND counted AND expires_at IS NOT NULL AND expires_at <= ? LIMIT 1",
    .retire_expired =
        "UPDATE shares SET counted = 0 WHERE owner_id = ? AND counted AND expires_at IS NOT NULL AND expires_at <= ? "
        "RETURNING item_id",
};

}  // namespace redar::sqlite
