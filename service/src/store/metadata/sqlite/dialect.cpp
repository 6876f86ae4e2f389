// The SQLite dialect: its statements, the items versions of this process and its changes.
#include "store/metadata/sqlite/dialect.hpp"

#include "store/metadata/search_terms.hpp"
#include "store/metadata/sql/item_columns.hpp"
#include "store/metadata/sqlite/schema.hpp"

namespace redar::sqlite {

// These macros expand to string literals that the compiler joins with their neighbours, so each
// statement is one literal with a fixed address, as the statement cache needs. feed_items puts
// i.stamp right after this list and sorts by positions 17 and 1, so a column added or removed here
// moves the stamp away from position 17, and that number has to change too.
#define COLUMNS REDAR_ITEM_COLUMNS("IS")
// The listing statements stay within the items_listing index only while it holds each column named
// here; another column would make SQLite look up the table row for each item.
#define LISTED REDAR_LISTED_COLUMNS("IS")
// The statements put this straight after a closing quote, as in "IS NULL" ORDER, so the text has
// to begin with a space or the two words would run together.
#define ORDER REDAR_ITEM_ORDER

// Subtrees are walked through items_children; the names of a folder are one range of
// items_by_parent; a listing reads items_listing alone, in its order, without a sort; search goes
// through the FTS5 trigram index items_search.
const sql::Statements Dialect::sql = {
    .create_account =
        "INSERT INTO users(email, password_hash, quota) VALUES (?, ?, ?) ON CONFLICT (email) DO NOTHING RETURNING id",
    .credentials = "SELECT id, password_hash FROM users WHERE email = ?",
    .set_password = "UPDATE users SET password_hash = ? WHERE email = ?",
    .set_quota = "UPDATE users SET quota = ? WHERE email = ?",
    .add_token = "INSERT INTO tokens(hash, user_id, expires_at) VALUES (?, ?, ?)",
    .token_user = "SELECT user_id FROM tokens WHERE hash = ? AND expires_at > ?",
    .drop_expired_tokens = "DELETE FROM tokens WHERE expires_at <= ?",
    .drop_tokens_of = "DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE email = ?)",

    .familiar_address = "SELECT 1 FROM sign_in_addresses WHERE user_id = ? AND address = ?",
    .remember_address =
        "INSERT INTO sign_in_addresses(user_id, address, last_used) VALUES (?, ?, ?) "
        "ON CONFLICT (user_id, address) DO UPDATE SET last_used = excluded.last_used",
    .forget_old_addresses =
        "DELETE FROM sign_in_addresses WHERE user_id = ?1 AND address NOT IN "
        "(SELECT address FROM sign_in_addresses WHERE user_id = ?1 ORDER BY last_used DESC LIMIT ?2)",

    .item_of_owner = "SELECT " COLUMNS " FROM items i WHERE i.uid = ? AND i.owner_id = ?",
    .item_by_uid = "SELECT " COLUMNS " FROM items i WHERE i.uid = ?",
    .item_by_id = "SELECT " COLUMNS " FROM items i WHERE i.id = ?",
    .children_of_root =
        "SELECT " COLUMNS " FROM items i WHERE i.owner_id = ? AND i.parent_id IS NULL AND i.trash_root IS NULL" ORDER,
    .children_of_folder =
        "SELECT " COLUMNS " FROM items i WHERE i.owner_id = ? AND i.parent_id IS ? AND i.trash_root IS ?" ORDER,
    .listed_in_root =
        "SELECT " LISTED " FROM items i WHERE i.owner_id = ? AND i.parent_id IS NULL AND i.trash_root IS NULL" ORDER,
    .listed_in_folder =
        "SELECT " LISTED " FROM items i WHERE i.owner_id = ? AND i.parent_id IS ? AND i.trash_root IS ?" ORDER,
    .trash = "SELECT " COLUMNS " FROM items i WHERE i.owner_id = ? AND i.trash_root = i.id" ORDER,
    .search_indexed = "SELECT " COLUMNS
                      " FROM items_search f CROSS JOIN items i ON i.id = f.rowid "
                      "WHERE items_search MATCH ?2 AND i.owner_id = ?1 AND i.trash_root IS NULL "
                      "AND instr(i.name_folded, ?3) > 0" ORDER,
    .search_scan = "SELECT " COLUMNS
                   " FROM items i WHERE i.owner_id = ? AND i.trash_root IS NULL AND instr(i.name_folded, ?) > 0" ORDER,
    .search_bytes = nullptr,  // every text is storable
    .breadcrumb =
        "WITH RECURSIVE up(id, depth) AS (SELECT ?, 0 UNION ALL "
        "SELECT i.parent_id, up.depth + 1 FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
        "SELECT i.uid, i.name FROM up JOIN items i ON i.id = up.id WHERE i.owner_id = ? ORDER BY up.depth DESC",
    .usage = "SELECT quota, used FROM users WHERE id = ?",
    .quota = "SELECT quota FROM users WHERE id = ?",
    .all_blobs = "SELECT blob_id FROM items WHERE blob_id IS NOT NULL",
    .folders_above =
        "WITH RECURSIVE up(id) AS (SELECT value FROM json_each(?2) UNION "
        "SELECT i.parent_id FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
        "SELECT i.id, i.parent_id, i.name FROM up JOIN items i ON i.id = up.id WHERE i.owner_id = ?1",
    .unhashed_files =
        "SELECT id, blob_id FROM items WHERE id > ? AND content_hash IS NULL AND NOT is_folder "
        "AND blob_id IS NOT NULL ORDER BY id LIMIT ?",
    .set_content_hash = "UPDATE items SET content_hash = ? WHERE id = ? AND blob_id = ?",

    .parent = "SELECT id, is_folder, trash_root FROM items WHERE uid = ? AND owner_id = ?",
    .name_taken =
        "SELECT 1 FROM items WHERE owner_id = ? AND parent_id IS ? AND trash_root IS NULL AND name = ? AND id <> ?",
    .names_between =
        "SELECT name FROM items WHERE owner_id = ? AND parent_id IS ? AND trash_root IS NULL "
        "AND name >= ? AND name < ? AND id <> ?",
    .insert_item =
        "INSERT INTO items(uid, owner_id, parent_id, name, name_folded, is_folder, mime_type, size, blob_id, "
        "content_hash, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
    .set_favorite =
        "UPDATE items SET is_favorite = ?, updated_at = ?, version = version + 1 WHERE id = ? AND owner_id = ?",
    .trash_state = "SELECT trash_root FROM items WHERE id = ? AND owner_id = ?",
    .trash_subtree =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
        "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root IS NULL) "
        "UPDATE items SET trash_root = ?1, deleted_at = ?2, version = version + 1 WHERE id IN (SELECT id FROM sub)",
    .touch = "UPDATE items SET updated_at = ? WHERE id = ?",
    .untrash_subtree =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
        "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root = ?2) "
        "UPDATE items SET trash_root = NULL, deleted_at = NULL, version = version + 1 WHERE id IN (SELECT id FROM sub)",
    .place = "UPDATE items SET parent_id = ?, name = ?, name_folded = ?, updated_at = ? WHERE id = ?",
    .move_item =
        "UPDATE items SET parent_id = ?, name = ?, name_folded = ?, updated_at = ?, version = version + 1 WHERE id = ?",
    .is_below =
        "WITH RECURSIVE up(id) AS (SELECT ?1 UNION "
        "SELECT i.parent_id FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
        "SELECT 1 FROM up WHERE id = ?2",
    .delete_subtree =
        "WITH RECURSIVE sub(id) AS (SELECT id FROM items WHERE id = ?1 AND owner_id = ?2 UNION ALL "
        "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id) "
        "DELETE FROM items WHERE id IN (SELECT id FROM sub) RETURNING blob_id",
    .set_content =
        "UPDATE items SET blob_id = ?, size = ?, content_hash = ?, mime_type = ?, updated_at = ?, "
        "version = version + 1 WHERE id = ?",
    .live_subtree =
        "WITH RECURSIVE sub(id, depth) AS (SELECT ?1, 0 UNION ALL "
        "SELECT c.id, sub.depth + 1 FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root IS NULL) "
        "SELECT " COLUMNS " FROM sub JOIN items i ON i.id = sub.id ORDER BY sub.depth, i.id",

    // The feed reads items_changes and item_removals, each as two ranges of its key: the rest of the
    // place's stamp, then the later stamps. (A row value comparison would seek by the stamp alone and
    // step through every entry of the place's stamp, of which one change may have made very many.)
    .database_id = "SELECT id FROM database_identity",
    .change_bounds = "SELECT items_version, changes_floor FROM users WHERE id = ?",
    .feed_items =
        "SELECT * FROM (SELECT " COLUMNS
        ", i.stamp FROM items i INDEXED BY items_changes WHERE i.owner_id = ?1 AND i.stamp = ?2 AND i.id > ?3 "
        "ORDER BY i.id LIMIT ?4) UNION ALL SELECT * FROM (SELECT " COLUMNS
        ", i.stamp FROM items i INDEXED BY items_changes WHERE i.owner_id = ?1 AND i.stamp > ?2 "
        "ORDER BY i.stamp, i.id LIMIT ?4) ORDER BY 17, 1 LIMIT ?4",
    .feed_removals =
        "SELECT * FROM (SELECT stamp, item_id, uid FROM item_removals WHERE owner_id = ?1 AND stamp = ?2 "
        "AND item_id > ?3 ORDER BY item_id LIMIT ?4) UNION ALL SELECT * FROM (SELECT stamp, item_id, uid "
        "FROM item_removals WHERE owner_id = ?1 AND stamp > ?2 ORDER BY stamp, item_id LIMIT ?4) "
        "ORDER BY 1, 2 LIMIT ?4",
    .feed_folders =
        "SELECT " COLUMNS ", i.stamp FROM json_each(?2) f CROSS JOIN items i ON i.id = f.value WHERE i.owner_id = ?1",
    .entries_after =
        "SELECT 1 WHERE EXISTS (SELECT 1 FROM items INDEXED BY items_changes WHERE owner_id = ?1 AND stamp = ?2 "
        "AND id > ?3) OR EXISTS (SELECT 1 FROM items INDEXED BY items_changes WHERE owner_id = ?1 AND stamp > ?2) "
        "OR EXISTS (SELECT 1 FROM item_removals WHERE owner_id = ?1 AND stamp = ?2 AND item_id > ?3) "
        "OR EXISTS (SELECT 1 FROM item_removals WHERE owner_id = ?1 AND stamp > ?2)",
    .prunable_removals =
        "SELECT r.owner_id, MAX(r.stamp) FROM item_removals r JOIN users u ON u.id = r.owner_id "
        "WHERE r.removed_at < ?1 AND r.stamp <= u.items_version - ?2 GROUP BY r.owner_id",
    .drop_removals = "DELETE FROM item_removals WHERE owner_id = ? AND stamp <= ?",
    .raise_floor = "UPDATE users SET changes_floor = MAX(changes_floor, ?1) WHERE id = ?2",
};

#undef COLUMNS
#undef LISTED
#undef ORDER

// The term only narrows the candidates: search_indexed tests each match again with instr on
// name_folded, so the text must be folded in the same way as the stored names. A trigram index
// works on runs of three characters, so a text such as "ab" has nothing to look up in it; a search
// without a term needs search_scan.
std::optional<std::string> Dialect::index_term(std::string_view folded) {
  return search_terms::trigram_query(folded);
}

// These numbers live in memory and are separate from the items_version column that the change
// itself raises. All owners draw from one counter: with next_ at 5, a first call for an owner
// gives 5, further calls give 5 again, and a raise then gives 6, even if other owners were never
// asked about.
std::uint64_t Dialect::Versions::current(std::int64_t owner) {
  std::lock_guard lock(mutex_);
  // An owner not seen yet gets a number that no earlier state of its items had.
  auto [it, added] = versions_.try_emplace(owner, next_);
  // The number is used up once it is given out. Otherwise the owner's next raise would give the
  // same number again, and a reader comparing the two would take the changed items for unchanged.
  if (added) ++next_;
  return it->second;
}

void Dialect::Versions::raise(std::int64_t owner) {
  std::lock_guard lock(mutex_);
  // An owner that current() has not seen gets an entry here as well. The new number is above those
  // given out before, so it can't match one that a reader still keeps.
  versions_[owner] = next_++;
}

// BEGIN IMMEDIATE runs when tx_ is built, before the body, so a second change waits there until
// the first one ends or the busy timeout runs out. If the UPDATE throws, this object's destructor
// does not run, but tx_ is already complete and its own destructor rolls back.
Dialect::ItemsChange::ItemsChange(Connection& c, Versions& versions, std::int64_t owner, ChangeSize)
    : c_(c), versions_(versions), owner_(owner), tx_(c) {
  // The owner's change number, in the same transaction as the change: the triggers stamp every row
  // it touches with it. The write lock taken at BEGIN puts the numbers in commit order.
  auto rows = c_.fetch("UPDATE users SET items_version = items_version + 1 WHERE id = ? RETURNING quota, used", owner);
  // The statement returns quota before used, while Usage takes used first, hence the swapped
  // columns. SQLite makes the whole update in the first step, so one next() is enough. The figures
  // are those before the change touches any item. An unknown owner gives no row and leaves
  // account_ empty, which begin_upload and finish_upload answer with the quota error.
  if (rows.next()) account_ = Usage{rows.int64(1), rows.int64(0)};
}

Dialect::ItemsChange::~ItemsChange() {
  // The transaction has to end before the number is raised. In the other order a reader could take
  // the new number, still read the old rows, and keep them as current under it.
  tx_.reset();
  // This runs after a rollback too, where the new number costs a reader no more than a needless
  // reload.
  versions_.raise(owner_);
}

void Dialect::ItemsChange::commit() {
  // If COMMIT throws, the hook is not called and the transaction still counts as open, so its
  // destructor tries a ROLLBACK.
  tx_->commit();
  // The hook runs on the calling thread, after the write lock is released. An exception from it
  // can't undo the change, which is already committed.
  versions_.committed(owner_);
}

std::unique_ptr<db::Connection> Dialect::Opener::operator()() {
  auto conn = std::make_unique<db::Connection>(path_);
  // SQLite keeps both settings per connection and leaves foreign keys off by default, so each new
  // connection must set them. FULL makes a commit in WAL mode sync the log before it returns.
  conn->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
  if (first_) {
    // The journal mode is stored in the database file, so setting it once serves the later
    // connections. With WAL, readers go on reading the last committed state while a change is
    // being written.
    conn->exec("PRAGMA journal_mode = WAL;");
    sqlite_schema::migrate(*conn);
    // The flag is cleared only after the migration has succeeded, so if it throws, the next call
    // to the opener tries again instead of handing out a connection to a database without its
    // tables.
    first_ = false;
  }
  return conn;
}

}  // namespace redar::sqlite
