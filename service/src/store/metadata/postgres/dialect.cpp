// The PostgreSQL dialect: its statements, the owner's lock that begins every change, and the items
// versions kept in users.
#include "store/metadata/postgres/dialect.hpp"

#include "store/metadata/postgres/schema.hpp"
#include "store/metadata/search_terms.hpp"
#include "store/metadata/sql/item_columns.hpp"

namespace redar::postgres {

// The argument is PostgreSQL's null-safe equality, in which NULL equals NULL, where plain = would
// give NULL. Statements using this list name the table as items i. It expands to string literals
// that join their neighbours at compile time, so each statement stays one constant with a fixed
// address, which Connection needs as the key of its prepared statements.
#define COLUMNS REDAR_ITEM_COLUMNS("IS NOT DISTINCT FROM")
// The listed_in statements take this column list but keep the conditions and the order of
// children_of_root and children_of_folder. A change to which rows a folder shows has to be made in
// both pairs, or the two readings of one folder will differ.
#define LISTED REDAR_LISTED_COLUMNS("IS NOT DISTINCT FROM")
// Joined straight onto the end of a WHERE clause, so its text has to bring its own leading space;
// without one the last word of the condition and ORDER would run together. The feed and
// live_subtree spell out their own order, because paging and parents before children depend on it.
#define ORDER REDAR_ITEM_ORDER
// The root's items as a folder's: items_live_names keys the root as parent 0.
#define SAME_PARENT "COALESCE(parent_id, 0) = COALESCE($2::bigint, 0)"

// Names and the listing order are in the "C" collation (byte order); a folder's live names are read
// through items_live_names, a listing through items_listing, search through the pg_trgm index
// items_search (LIKE).
const sql::Statements Dialect::sql = {
    // One statement: a concurrent creation of the same e-mail loses on the unique index instead.
    .create_account =
        "INSERT INTO users(email, password_hash, quota) VALUES ($1, $2, $3) ON CONFLICT (email) DO NOTHING "
        "RETURNING id",
    .credentials = "SELECT id, password_hash FROM users WHERE email = $1",
    .set_password = "UPDATE users SET password_hash = $1 WHERE email = $2",
    .set_quota = "UPDATE users SET quota = $1 WHERE email = $2",
    .add_token = "INSERT INTO tokens(hash, user_id, expires_at) VALUES ($1::bytea, $2, $3)",
    .token_user = "SELECT user_id FROM tokens WHERE hash = $1::bytea AND expires_at > $2",
    .drop_expired_tokens = "DELETE FROM tokens WHERE expires_at <= $1",
    .drop_tokens_of = "DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE email = $1)",

    .familiar_address = "SELECT 1 FROM sign_in_addresses WHERE user_id = $1 AND address = $2",
    .remember_address =
        "INSERT INTO sign_in_addresses(user_id, address, last_used) VALUES ($1, $2, $3) "
        "ON CONFLICT (user_id, address) DO UPDATE SET last_used = excluded.last_used",
    .forget_old_addresses =
        "DELETE FROM sign_in_addresses WHERE user_id = $1 AND address NOT IN "
        "(SELECT address FROM sign_in_addresses WHERE user_id = $1 ORDER BY last_used DESC LIMIT $2)",

    .item_of_owner = "SELECT " COLUMNS " FROM items i WHERE i.uid = $1 AND i.owner_id = $2",
    .item_by_uid = "SELECT " COLUMNS " FROM items i WHERE i.uid = $1",
    .item_by_id = "SELECT " COLUMNS " FROM items i WHERE i.id = $1",
    .children_of_root =
        "SELECT " COLUMNS " FROM items i WHERE i.owner_id = $1 AND i.parent_id IS NULL AND i.trash_root IS NULL" ORDER,
    .children_of_folder = "SELECT " COLUMNS
                          " FROM items i WHERE i.owner_id = $1 AND i.parent_id = $2 "
                          "AND i.trash_root IS NOT DISTINCT FROM $3::bigint" ORDER,
    .listed_in_root =
        "SELECT " LISTED " FROM items i WHERE i.owner_id = $1 AND i.parent_id IS NULL AND i.trash_root IS NULL" ORDER,
    .listed_in_folder = "SELECT " LISTED
                        " FROM items i WHERE i.owner_id = $1 AND i.parent_id = $2 "
                        "AND i.trash_root IS NOT DISTINCT FROM $3::bigint" ORDER,
    .trash = "SELECT " COLUMNS " FROM items i WHERE i.owner_id = $1 AND i.trash_root = i.id" ORDER,
    .search_indexed = "SELECT " COLUMNS
                      " FROM items i WHERE i.owner_id = $1 AND i.trash_root IS NULL "
                      "AND i.name_folded LIKE $2 AND strpos(i.name_folded, $3) > 0" ORDER,
    .search_scan =
        "SELECT " COLUMNS
        " FROM items i WHERE i.owner_id = $1 AND i.trash_root IS NULL AND strpos(i.name_folded, $2) > 0" ORDER,
    .search_bytes = "SELECT " COLUMNS
                    " FROM items i WHERE i.owner_id = $1 AND i.trash_root IS NULL "
                    "AND position($2::bytea IN convert_to(i.name_folded, 'UTF8')) > 0" ORDER,
    .breadcrumb =
        "WITH RECURSIVE up(id, depth) AS (SELECT $1::bigint, 0 UNION ALL "
        "SELECT i.parent_id, up.depth + 1 FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
        "SELECT i.uid, i.name FROM up JOIN items i ON i.id = up.id WHERE i.owner_id = $2 ORDER BY up.depth DESC",
    .usage = "SELECT quota, used FROM users WHERE id = $1",
    .quota = "SELECT quota FROM users WHERE id = $1",
    .all_blobs = "SELECT blob_id FROM items WHERE blob_id IS NOT NULL",
    .folders_above =
        "WITH RECURSIVE up(id) AS (SELECT value::bigint FROM json_array_elements_text($2::json) UNION "
        "SELECT i.parent_id FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
        "SELECT i.id, i.parent_id, i.name FROM up JOIN items i ON i.id = up.id WHERE i.owner_id = $1",
    .unhashed_files =
        "SELECT id, blob_id FROM items WHERE id > $1 AND content_hash IS NULL AND NOT is_folder "
        "AND blob_id IS NOT NULL ORDER BY id LIMIT $2",
    .set_content_hash = "UPDATE items SET content_hash = $1 WHERE id = $2 AND blob_id = $3",

    .parent = "SELECT id, is_folder, trash_root FROM items WHERE uid = $1 AND owner_id = $2",
    .name_taken =
        "SELECT 1 FROM items WHERE owner_id = $1 AND " SAME_PARENT " AND trash_root IS NULL AND name = $3 AND id <> $4",
    .names_between = "SELECT name FROM items WHERE owner_id = $1 AND " SAME_PARENT
                     " AND trash_root IS NULL AND name >= $3 AND name < $4 AND id <> $5",
    .insert_item =
        "INSERT INTO items(uid, owner_id, parent_id, name, name_folded, is_folder, mime_type, size, blob_id, "
        "content_hash, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING id",
    .set_favorite =
        "UPDATE items SET is_favorite = $1, updated_at = $2, version = version + 1 WHERE id = $3 AND owner_id = $4",
    .trash_state = "SELECT trash_root FROM items WHERE id = $1 AND owner_id = $2",
    .trash_subtree =
        "WITH RECURSIVE sub(id) AS (SELECT $1::bigint UNION ALL "
        "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root IS NULL) "
        "UPDATE items SET trash_root = $1, deleted_at = $2, version = version + 1 WHERE id IN (SELECT id FROM sub)",
    .touch = "UPDATE items SET updated_at = $1 WHERE id = $2",
    .untrash_subtree =
        "WITH RECURSIVE sub(id) AS (SELECT $1::bigint UNION ALL "
        "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root = $2) "
        "UPDATE items SET trash_root = NULL, deleted_at = NULL, version = version + 1 WHERE id IN (SELECT id FROM sub)",
    .place = "UPDATE items SET parent_id = $1, name = $2, name_folded = $3, updated_at = $4 WHERE id = $5",
    .move_item =
        "UPDATE items SET parent_id = $1, name = $2, name_folded = $3, updated_at = $4, version = version + 1 "
        "WHERE id = $5",
    .is_below =
        "WITH RECURSIVE up(id) AS (SELECT $1::bigint UNION "
        "SELECT i.parent_id FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
        "SELECT 1 FROM up WHERE id = $2",
    .delete_subtree =
        "WITH RECURSIVE sub(id) AS (SELECT id FROM items WHERE id = $1 AND owner_id = $2 UNION ALL "
        "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id) "
        "DELETE FROM items WHERE id IN (SELECT id FROM sub) RETURNING blob_id",
    .set_content =
        "UPDATE items SET blob_id = $1, size = $2, content_hash = $3, mime_type = $4, updated_at = $5, "
        "version = version + 1 WHERE id = $6",
    .live_subtree =
        "WITH RECURSIVE sub(id, depth) AS (SELECT $1::bigint, 0 UNION ALL "
        "SELECT c.id, sub.depth + 1 FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root IS NULL) "
        "SELECT " COLUMNS " FROM sub JOIN items i ON i.id = sub.id ORDER BY sub.depth, i.id",

    // The feed reads items_changes and item_removals, each one range of its key from (stamp, id).
    // The change number is users.items_version, raised under the owner's row lock by every change:
    // per owner, the numbers follow commit order.
    .database_id = "SELECT id FROM database_identity",
    .change_bounds = "SELECT items_version, changes_floor FROM users WHERE id = $1",
    .feed_items = "SELECT " COLUMNS
                  ", i.stamp FROM items i WHERE i.owner_id = $1 AND (i.stamp, i.id) > ($2, $3) "
                  "ORDER BY i.stamp, i.id LIMIT $4",
    .feed_removals =
        "SELECT stamp, item_id, uid FROM item_removals WHERE owner_id = $1 AND (stamp, item_id) > ($2, $3) "
        "ORDER BY stamp, item_id LIMIT $4",
    .feed_folders =
        "SELECT " COLUMNS
        ", i.stamp FROM items i WHERE i.id IN (SELECT value::bigint FROM json_array_elements_text($2::json)) "
        "AND i.owner_id = $1",
    .entries_after =
        "SELECT 1 WHERE EXISTS (SELECT 1 FROM items WHERE owner_id = $1 AND (stamp, id) > ($2, $3)) "
        "OR EXISTS (SELECT 1 FROM item_removals WHERE owner_id = $1 AND (stamp, item_id) > ($2, $3))",
    .prunable_removals =
        "SELECT r.owner_id, MAX(r.stamp) FROM item_removals r JOIN users u ON u.id = r.owner_id "
        "WHERE r.removed_at < $1 AND r.stamp <= u.items_version - $2 GROUP BY r.owner_id",
    .drop_removals = "DELETE FROM item_removals WHERE owner_id = $1 AND stamp <= $2",
    .raise_floor = "UPDATE users SET changes_floor = GREATEST(changes_floor, $1) WHERE id = $2",
};

#undef COLUMNS
#undef LISTED
#undef ORDER
#undef SAME_PARENT

// Builds the $2 of search_indexed. That statement also takes the unescaped text as $3 and checks
// it with strpos, so the pattern serves to narrow the rows through the index while strpos confirms
// the match. With no pattern there is search_scan, which needs only the text.
std::optional<std::string> Dialect::index_term(std::string_view folded) {
  // A pattern from which pg_trgm can extract no trigram would make the index read all of its
  // entries, so a text that trigram_query turns down gets no pattern at all.
  if (!search_terms::trigram_query(folded)) return std::nullopt;
  // Names containing the text anywhere: LIKE's wildcards and its escape character (backslash)
  // stand for themselves.
  std::string pattern = "%";
  // Going byte by byte is sound for UTF-8: every byte of a multi-byte character is 0x80 or above,
  // so none can be taken for one of the three ASCII characters escaped here.
  for (char ch : folded) {
    // The text 50%_a becomes %50\%\_a%: the outer two percent signs match anything, the inner one
    // and the underscore only themselves. The statement has no ESCAPE clause, so this relies on
    // backslash being LIKE's default escape.
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += ch;
  }
  return pattern + "%";
}

// Versions keeps no number of its own, so a change made by another instance shows at the next
// read. Called on a connection inside an ItemsChange, this sees the number that change has raised
// but not yet committed; on another connection it sees the last committed one.
std::uint64_t Dialect::Versions::current(Connection& c, std::int64_t owner) {
  auto rows = c.fetch("SELECT items_version FROM users WHERE id = $1", owner);
  // Rows starts before its first row, so next() has to succeed before a column is read. An unknown
  // owner has no row and gives 0 instead of an error.
  return rows.next() ? static_cast<std::uint64_t>(rows.int64(0)) : 0;
}

// tx_ is the first member, so the transaction is open before the body's UPDATE runs and the row
// lock lasts as long as it does. If the UPDATE throws, or the object goes away without commit(),
// the rollback takes back the raised version, the notification and the lock together. The size of
// the change is not used here: it makes no difference to the lock.
Dialect::ItemsChange::ItemsChange(Connection& c, Versions& versions, std::int64_t owner, ChangeSize)
    : tx_(c), versions_(versions), owner_(owner) {
  // With the version at 7, the first of two concurrent changes gets 8 and the second waits here;
  // it gets 9 once the first commits, or 8 if that rolls back. Since pg_notify stands in
  // RETURNING, it runs only for a row that was found, so an unknown owner notifies nobody. The
  // channel name is written out and must stay equal to kChangesChannel, or listeners hear nothing.
  auto rows = c.fetch(
      "UPDATE users SET items_version = items_version + 1 WHERE id = $1 "
      "RETURNING quota, used, pg_notify('redar_items', id::text)",
      owner);
  // Usage takes the used space first, while the statement returns the quota first, hence the
  // crossed columns: quota 100 and used 40 give Usage{40, 100}. Both are plain integers, so a swap
  // would still compile. An unknown owner leaves account_ empty without throwing, and the caller
  // has to check account().
  if (rows.next()) account_ = Usage{rows.int64(1), rows.int64(0)};
}

// first_ is a plain bool without a lock, so calls on one opener have to come one at a time. The
// caller owns the connection it gets.
std::unique_ptr<pg::Connection> Dialect::Opener::operator()() {
  auto conn = std::make_unique<pg::Connection>(url_, setting_);
  // The flag belongs to this opener and not to the database, so each process that starts runs the
  // migration on its first connection, also when the schema already exists.
  if (first_) {
    pg_schema::migrate(*conn);
    // Cleared only after migrate has returned. If connecting or migrating throws, the connection
    // is closed on the way out and the next call tries the migration again, so no connection is
    // handed out before the schema is ready.
    first_ = false;
  }
  return conn;
}

}  // namespace redar::postgres
