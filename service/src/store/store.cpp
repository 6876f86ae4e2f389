/*
 * Keeps accounts, sign-in tokens and each owner's tree of files and folders in one SQLite
 * database. An operation on the database leases a connection from a shared pool, and changes that
 * span several statements run in one transaction on it. Internal helpers take that connection as a
 * parameter instead of leasing a second one, which could wait forever once the pool is empty.
 * Changes to items also give the owner a new version number, after the transaction has ended and
 * before the connection goes back. Trashing marks rows and keeps their parent links, so restoring
 * can put a subtree back where it was.
 */
#include "store/store.hpp"

#include <sodium.h>

#include <algorithm>

#include "errors.hpp"
#include "store/names.hpp"
#include "store/search_terms.hpp"

namespace redar {

namespace {

// In items, a NULL parent_id means the root, and a NULL trash_root means the item is live.
// Otherwise trash_root is the id of the item whose move to the trash took this one along. blob_id
// is UNIQUE but NULL for folders, which SQLite allows any number of times. parent_id has no
// foreign key, so the database does not remove a folder's children with it; delete_tree collects
// them itself.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  quota INTEGER NOT NULL CHECK (quota >= 0)
);
CREATE TABLE IF NOT EXISTS tokens (
  hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sign_in_addresses (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  address TEXT NOT NULL,
  last_used INTEGER NOT NULL,  -- milliseconds
  PRIMARY KEY (user_id, address)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  parent_id INTEGER,
  name TEXT NOT NULL,
  name_folded TEXT NOT NULL,
  is_folder INTEGER NOT NULL,
  mime_type TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  blob_id TEXT UNIQUE,
  is_favorite INTEGER NOT NULL DEFAULT 0,
  trash_root INTEGER,
  deleted_at INTEGER,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS items_by_parent ON items(owner_id, parent_id, trash_root, name);
CREATE INDEX IF NOT EXISTS items_by_trash ON items(owner_id, trash_root);
CREATE INDEX IF NOT EXISTS items_children ON items(parent_id, trash_root);
CREATE INDEX IF NOT EXISTS items_listing ON items(owner_id, parent_id, trash_root, is_folder DESC, name_folded, name);
)sql";

// Schema version 1, applied once to a database of version 0 (new or older), in one transaction:
//  - users.used: the bytes of the owner's items, trashed ones included (the sum of items.size),
//    kept by triggers in the same transaction as every change of items; computed once here;
//  - items_search: a trigram index (FTS5) of the folded names, for substring search. It indexes
//    the items table itself (external content), kept by triggers. Its segments are merged early
//    (automerge 2 instead of 4): a lookup costs one search per segment, and names come one by one;
//  - items_listing also holds every column a folder listing shows, so that a listing reads the
//    index alone, in its order, without a lookup in the table per item.
constexpr const char* kVersion1 = R"sql(
ALTER TABLE users ADD COLUMN used INTEGER NOT NULL DEFAULT 0;
UPDATE users SET used = (SELECT COALESCE(SUM(size), 0) FROM items WHERE owner_id = users.id);
CREATE TRIGGER items_used_insert AFTER INSERT ON items WHEN NEW.size <> 0 BEGIN
  UPDATE users SET used = used + NEW.size WHERE id = NEW.owner_id;
END;
CREATE TRIGGER items_used_delete AFTER DELETE ON items WHEN OLD.size <> 0 BEGIN
  UPDATE users SET used = used - OLD.size WHERE id = OLD.owner_id;
END;
CREATE TRIGGER items_used_update AFTER UPDATE OF size, owner_id ON items BEGIN
  UPDATE users SET used = used - OLD.size WHERE id = OLD.owner_id;
  UPDATE users SET used = used + NEW.size WHERE id = NEW.owner_id;
END;
CREATE VIRTUAL TABLE items_search USING fts5(name_folded, content = 'items', content_rowid = 'id',
  tokenize = 'trigram case_sensitive 1', detail = 'none');
INSERT INTO items_search(items_search, rank) VALUES ('automerge', 2);
CREATE TRIGGER items_search_insert AFTER INSERT ON items BEGIN
  INSERT INTO items_search(rowid, name_folded) VALUES (NEW.id, NEW.name_folded);
END;
CREATE TRIGGER items_search_delete AFTER DELETE ON items BEGIN
  INSERT INTO items_search(items_search, rowid, name_folded) VALUES ('delete', OLD.id, OLD.name_folded);
END;
CREATE TRIGGER items_search_update AFTER UPDATE OF name_folded ON items BEGIN
  INSERT INTO items_search(items_search, rowid, name_folded) VALUES ('delete', OLD.id, OLD.name_folded);
  INSERT INTO items_search(rowid, name_folded) VALUES (NEW.id, NEW.name_folded);
END;
INSERT INTO items_search(items_search) VALUES ('rebuild');
DROP INDEX items_listing;
CREATE INDEX items_listing ON items(owner_id, parent_id, trash_root, is_folder DESC, name_folded, name, id,
  uid, mime_type, size, is_favorite, updated_at);
PRAGMA user_version = 1;
)sql";

// kSchema can run at each start because it creates only what is missing. The items_listing index
// it creates is the narrow one, which kVersion1 replaces; later starts find the name in use and
// leave the wide index alone.
void migrate(db::Connection& c) {
  c.exec(kSchema);
  db::Transaction tx(c);
  std::int64_t current = 0;
  {
    auto version = c.prepare("PRAGMA user_version");
    if (version.step()) current = version.int64(0);
  }  // reset here: a schema change fails while a statement of the connection is running
  // kVersion1 sets user_version inside this transaction, so a failure halfway rolls back the
  // number with the tables and the next start tries again.
  if (current < 1) c.exec(kVersion1);
  tx.commit();
}

// Columns read by read_item, in order; the last one counts the visible children of a folder.
#define ITEM_COLUMNS                                                                               \
  "i.id, i.uid, i.parent_id, i.name, i.is_folder, i.mime_type, i.size, i.blob_id, i.is_favorite, " \
  "i.trash_root, i.updated_at, "                                                                   \
  "CASE WHEN i.is_folder THEN (SELECT COUNT(*) FROM items c WHERE c.parent_id = i.id "             \
  "AND c.trash_root IS i.trash_root) ELSE 0 END"

// Folder listings read the rows in this order straight from items_listing, without a sort.
#define ORDERING " ORDER BY i.is_folder DESC, i.name_folded, i.name, i.id"

// Depends on the column order of ITEM_COLUMNS: a column added there needs its index here, and one
// inserted in the middle shifts all that follow. Needs a statement standing on a row.
Item read_item(const db::Statement& s) {
  Item it;
  it.id = s.int64(0);
  it.uid = s.text(1);
  // NULL must stay an empty optional: read as a number it would become 0 and look like a folder
  // id.
  if (!s.is_null(2)) it.parent = s.int64(2);
  it.name = s.text(3);
  it.is_folder = s.int64(4) != 0;
  it.mime_type = s.text(5);
  it.size = s.int64(6);
  it.blob = s.text(7);
  it.favorite = s.int64(8) != 0;
  if (!s.is_null(9)) it.trash_root = s.int64(9);
  it.updated_ms = s.int64(10);
  it.children = s.int64(11);
  return it;
}

// Runs the statement to its end, so its parameters must be bound before.
std::vector<Item> read_items(db::Statement& s) {
  std::vector<Item> out;
  while (s.step()) out.push_back(read_item(s));
  return out;
}

// Looks at neither owner nor trash state. It takes the caller's connection, so inside a
// transaction it also sees that transaction's uncommitted changes.
std::optional<Item> item_by_id(db::Connection& c, std::int64_t id) {
  auto s = c.prepare("SELECT " ITEM_COLUMNS " FROM items i WHERE i.id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_item(s);
}

// Binds a children query's owner (1) and folder (2: its id, 3: its trash state); no folder: the root.
void bind_children_query(db::Statement& s, std::int64_t owner, const Item* folder) {
  s.bind(1, owner);
  if (folder) {
    s.bind(2, folder->id).bind(3, folder->trash_root);
  } else {
    s.bind_null(2).bind_null(3);
  }
}

}  // namespace

// 16 random bytes, 128 bits, become 22 URL-safe characters; the buffer length given by libsodium's
// macro also includes the closing zero, which the conversion to std::string relies on.
std::string random_uid() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char out[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

Store::Store(const std::string& path, std::size_t connections) {
  // At least one connection must exist: the first one creates the schema, and a Lease on an empty
  // pool would never return.
  if (connections == 0) connections = 1;
  for (std::size_t i = 0; i < connections; ++i) {
    auto conn = std::make_unique<db::Connection>(path);
    // Both settings belong to the connection and not to the file, so each connection sets them.
    // Foreign keys are off by default in SQLite, and the cascades from users to tokens, addresses
    // and items depend on them.
    conn->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
    if (i == 0) {
      // WAL mode is stored in the database file, so setting it once is enough. Migrating here
      // means the other connections open a database whose tables already exist.
      conn->exec("PRAGMA journal_mode = WAL;");
      migrate(*conn);
    }
    // The raw pointer is taken before the move below empties conn. all_ keeps ownership for the
    // life of the store; idle_ only lists what is free.
    idle_.push_back(conn.get());
    all_.push_back(std::move(conn));
  }
}

Store::~Store() = default;

// Blocks without a time limit until a connection is free. A thread that already holds a lease and
// asks for another can therefore block itself, and with a pool of one it certainly does.
Store::Lease::Lease(Store& store) : store_(store) {
  std::unique_lock lock(store_.mutex_);
  // The condition is tested under the lock and again after each wake-up, so neither a spurious
  // wake-up nor a faster thread leads to back() on an empty list.
  store_.available_.wait(lock, [&] { return !store_.idle_.empty(); });
  conn_ = store_.idle_.back();
  store_.idle_.pop_back();
}

// The connection returns to the pool however the operation ends. Statements and transactions are
// declared after the lease, so they are destroyed first and the next user gets the connection
// without them.
Store::Lease::~Lease() {
  {
    std::lock_guard lock(store_.mutex_);
    store_.idle_.push_back(conn_);
  }
  store_.available_.notify_one();
}

std::int64_t Store::create_account(const std::string& email, const std::string& password_hash, std::int64_t quota) {
  Lease c(*this);
  db::Transaction tx(*c);
  auto exists = c->prepare("SELECT 1 FROM users WHERE email = ?");
  exists.bind(1, email);
  // Checked inside the transaction, so that the caller gets a Conflict error instead of the failed
  // UNIQUE constraint. The throw leaves without commit.
  if (exists.step()) throw ServiceError(ErrorKind::Conflict, "an account with this e-mail exists already");
  c->prepare("INSERT INTO users(email, password_hash, quota) VALUES (?, ?, ?)")
      .bind(1, email)
      .bind(2, password_hash)
      .bind(3, quota)
      .run();
  // The id belongs to this connection's last insert, so it is read before anything else is
  // inserted on it.
  auto id = c->last_insert_rowid();
  tx.commit();
  return id;
}

std::optional<Credentials> Store::credentials(const std::string& email) {
  Lease c(*this);
  auto s = c->prepare("SELECT id, password_hash FROM users WHERE email = ?");
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  return Credentials{s.int64(0), s.text(1)};
}

bool Store::set_password(const std::string& email, const std::string& password_hash) {
  Lease c(*this);
  c->prepare("UPDATE users SET password_hash = ? WHERE email = ?").bind(1, password_hash).bind(2, email).run();
  // SQLite counts matched rows, even when the new value equals the old. False therefore means that
  // no account has this e-mail. The count is kept per connection, so it must be read under the
  // same lease.
  return c->changes() > 0;
}

bool Store::set_quota(const std::string& email, std::int64_t quota) {
  Lease c(*this);
  c->prepare("UPDATE users SET quota = ? WHERE email = ?").bind(1, quota).bind(2, email).run();
  return c->changes() > 0;
}

void Store::add_token(const std::string& token_hash, std::int64_t user, std::int64_t expires_s) {
  Lease c(*this);
  // The hash is bound as a blob here and in token_user: SQLite never treats a text value as equal
  // to a blob, so mixing the two would make lookups miss.
  c->prepare("INSERT INTO tokens(hash, user_id, expires_at) VALUES (?, ?, ?)")
      .bind_blob(1, token_hash.data(), token_hash.size())
      .bind(2, user)
      .bind(3, expires_s)
      .run();
}

std::optional<std::int64_t> Store::token_user(const std::string& token_hash, std::int64_t now_s) {
  Lease c(*this);
  // Strictly greater, the exact opposite of the <= in drop_expired_tokens: a token expiring at
  // 1000 is accepted at 999, and at 1000 it is both refused and ready for deletion.
  auto s = c->prepare("SELECT user_id FROM tokens WHERE hash = ? AND expires_at > ?");
  s.bind_blob(1, token_hash.data(), token_hash.size()).bind(2, now_s);
  if (!s.step()) return std::nullopt;
  return s.int64(0);
}

void Store::drop_expired_tokens(std::int64_t now_s) {
  Lease c(*this);
  c->prepare("DELETE FROM tokens WHERE expires_at <= ?").bind(1, now_s).run();
}

void Store::drop_tokens_of(const std::string& email) {
  Lease c(*this);
  // For an unknown e-mail the inner query yields NULL, which equals no user_id, so nothing is
  // deleted.
  c->prepare("DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE email = ?)").bind(1, email).run();
}

std::optional<Item> Store::item(std::int64_t owner, const std::string& uid) {
  Lease c(*this);
  // The owner is part of the condition, so another user's item gives the same empty result as a
  // uid that does not exist. Trashed items are found too.
  auto s = c->prepare("SELECT " ITEM_COLUMNS " FROM items i WHERE i.uid = ? AND i.owner_id = ?");
  s.bind(1, uid).bind(2, owner);
  if (!s.step()) return std::nullopt;
  return read_item(s);
}

// Finds the item whoever owns it; a caller that must limit access to one user needs item()
// instead.
std::optional<Item> Store::item_by_uid(const std::string& uid) {
  Lease c(*this);
  auto s = c->prepare("SELECT " ITEM_COLUMNS " FROM items i WHERE i.uid = ?");
  s.bind(1, uid);
  if (!s.step()) return std::nullopt;
  return read_item(s);
}

// A live folder lists its live children. A trashed one lists those that went to the trash with it,
// because its own trash_root is bound as the third value. IS is used instead of = because the root
// and live items are stored as NULL, which = never matches.
std::vector<Item> Store::children(std::int64_t owner, const Item* folder) {
  Lease c(*this);
  auto s = c->prepare("SELECT " ITEM_COLUMNS
                      " FROM items i WHERE i.owner_id = ? AND i.parent_id IS ? AND i.trash_root IS ?" ORDERING);
  bind_children_query(s, owner, folder);
  return read_items(s);
}

ItemView view_of(const Item& item) {
  // The values are given by position, so their order has to follow ItemView's fields. each_child
  // fills the same view straight from a row; a new field belongs in both.
  return ItemView{item.uid,      item.name,       item.is_folder,  item.mime_type, item.size,
                  item.favorite, item.in_trash(), item.updated_ms, item.children};
}

// Gives the same rows in the same order as children, one at a time and without building a list.
// The lease is held during the visits, so a visitor that calls back into the store needs a second
// connection and would wait forever in a pool of one.
void Store::each_child(std::int64_t owner, const Item* folder, const std::function<void(const ItemView&)>& visit) {
  Lease c(*this);
  // Selects its own shorter column list, so the indexes below do not match those of read_item.
  // These columns also have to stay within items_listing for the listing to be read from the index
  // alone.
  auto s = c->prepare(
      "SELECT i.uid, i.name, i.is_folder, i.mime_type, i.size, i.is_favorite, i.trash_root IS NOT NULL, "
      "i.updated_at, CASE WHEN i.is_folder THEN (SELECT COUNT(*) FROM items c WHERE c.parent_id = i.id "
      "AND c.trash_root IS i.trash_root) ELSE 0 END "
      "FROM items i WHERE i.owner_id = ? AND i.parent_id IS ? AND i.trash_root IS ?" ORDERING);
  bind_children_query(s, owner, folder);
  while (s.step()) {
    ItemView v;
    v.uid = s.text_view(0);
    v.name = s.text_view(1);
    v.is_folder = s.int64(2) != 0;
    v.mime_type = s.text_view(3);
    v.size = s.int64(4);
    v.favorite = s.int64(5) != 0;
    v.in_trash = s.int64(6) != 0;
    v.updated_ms = s.int64(7);
    v.children = s.int64(8);
    visit(v);
  }
}

std::vector<Item> Store::trash(std::int64_t owner) {
  Lease c(*this);
  // trash_root = id holds only for the item that was trashed itself, so a trashed folder appears
  // once and its contents do not appear beside it.
  auto s = c->prepare("SELECT " ITEM_COLUMNS " FROM items i WHERE i.owner_id = ? AND i.trash_root = i.id" ORDERING);
  s.bind(1, owner);
  return read_items(s);
}

std::vector<Item> Store::search(std::int64_t owner, const std::string& folded_text) {
  Lease c(*this);
  // Through the trigram index where it can narrow the search; each candidate is then checked with
  // the same test as the full scan below, so both give exactly the same items.
  if (auto query = search_terms::trigram_query(folded_text)) {
    // CROSS JOIN keeps SQLite from swapping the tables: the text index supplies the candidates
    // first, and items is then looked up by row id.
    auto s = c->prepare("SELECT " ITEM_COLUMNS
                        " FROM items_search f CROSS JOIN items i ON i.id = f.rowid "
                        "WHERE items_search MATCH ? AND i.owner_id = ? AND i.trash_root IS NULL "
                        "AND instr(i.name_folded, ?) > 0" ORDERING);
    s.bind(1, *query).bind(2, owner).bind(3, folded_text);
    return read_items(s);
  }
  // Reached when the text gives no usable trigram, such as one of two characters; this reads
  // through the owner's live items.
  auto s = c->prepare("SELECT " ITEM_COLUMNS
                      " FROM items i WHERE i.owner_id = ? AND i.trash_root IS NULL "
                      "AND instr(i.name_folded, ?) > 0" ORDERING);
  s.bind(1, owner).bind(2, folded_text);
  return read_items(s);
}

std::vector<Crumb> Store::breadcrumb(std::int64_t owner, const Item& folder) {
  Lease c(*this);
  auto s = c->prepare(
      "WITH RECURSIVE up(id, depth) AS (SELECT ?, 0 UNION ALL "
      "SELECT i.parent_id, up.depth + 1 FROM items i JOIN up ON i.id = up.id WHERE i.parent_id IS NOT NULL) "
      "SELECT i.uid, i.name FROM up JOIN items i ON i.id = up.id WHERE i.owner_id = ? ORDER BY up.depth DESC");
  s.bind(1, folder.id).bind(2, owner);
  std::vector<Crumb> out;
  while (s.step()) out.push_back({s.text(0), s.text(1)});
  return out;
}

Usage Store::usage(std::int64_t owner) {
  Lease c(*this);
  auto s = c->prepare("SELECT quota, used FROM users WHERE id = ?");
  s.bind(1, owner);
  if (!s.step()) return {};
  // The columns come as quota, used, while Usage takes the used bytes first. Trashed items count
  // as used. An owner without a row gets an empty Usage.
  return Usage{s.int64(1), s.int64(0)};
}

std::int64_t Store::quota(std::int64_t owner) {
  Lease c(*this);
  auto s = c->prepare("SELECT quota FROM users WHERE id = ?");
  s.bind(1, owner);
  return s.step() ? s.int64(0) : 0;
}

std::uint64_t Store::items_version(std::int64_t owner) {
  std::lock_guard lock(versions_mutex_);
  // An owner not seen yet gets a number that no earlier state of its items had.
  auto [it, added] = versions_.try_emplace(owner, next_version_);
  if (added) ++next_version_;
  return it->second;
}

// Also runs when the operation throws or returns early. The number then changes although the items
// did not, which costs a reader a fresh read but never leaves it with old data.
Store::ItemsChanged::~ItemsChanged() {
  std::lock_guard lock(store_.versions_mutex_);
  store_.versions_[owner_] = store_.next_version_++;
}

std::int64_t Store::parent_id(db::Connection& c, std::int64_t owner, const std::optional<std::string>& parent_uid) {
  // Turns a parent's uid into its row id and refuses a parent that cannot take children.
  // parent_uid must hold a value; the callers skip this for the root. Run in the same transaction
  // as the insert, so the folder cannot be trashed in between.
  auto s = c.prepare("SELECT id, is_folder, trash_root FROM items WHERE uid = ? AND owner_id = ?");
  s.bind(1, *parent_uid).bind(2, owner);
  if (!s.step()) throw ServiceError(ErrorKind::NotFound, "parent folder not found");
  if (!s.int64(1)) throw ServiceError(ErrorKind::BadInput, "parent is not a folder");
  if (!s.is_null(2)) throw ServiceError(ErrorKind::Conflict, "parent folder is in the trash");
  return s.int64(0);
}

// Returns name itself when no live sibling carries it, otherwise its first free numbered form. It
// must run in the transaction that then writes the name, or two callers could be given the same
// one. except_id leaves out the item being renamed, which would otherwise collide with itself.
std::string Store::free_name(db::Connection& c, std::int64_t owner, std::optional<std::int64_t> parent,
                             const std::string& name, bool is_file, std::int64_t except_id) {
  {
    auto s = c.prepare(
        "SELECT 1 FROM items WHERE owner_id = ? AND parent_id IS ? AND trash_root IS NULL "
        "AND name = ? AND id <> ?");
    s.bind(1, owner).bind(2, parent).bind(3, name).bind(4, except_id);
    if (!s.step()) return name;
  }
  // Taken: every name of the folder that starts with the numbered form's prefix, in one range of
  // the items_by_parent index ("stem (" up to, not including, "stem )"); the first number that none
  // of them carries is free.
  const auto form = names::numbered_form(name, is_file);
  std::string end = form.prefix;
  // '(' is directly followed by ')' in byte order, so replacing the last character gives the
  // smallest text after everything that starts with the prefix.
  end.back() = ')';
  auto s = c.prepare(
      "SELECT name FROM items WHERE owner_id = ? AND parent_id IS ? AND trash_root IS NULL "
      "AND name >= ? AND name < ? AND id <> ?");
  s.bind(1, owner).bind(2, parent).bind(3, form.prefix).bind(4, end).bind(5, except_id);
  std::vector<int> taken;
  // The range also holds names such as "report (draft).pdf"; number_in returns 0 for those and
  // they are left out.
  while (s.step())
    if (auto n = names::number_in(s.text(0), form); n > 0) taken.push_back(n);
  std::sort(taken.begin(), taken.end());
  // With "report (1).pdf" and "report (3).pdf" taken, n moves to 2 at the first and stops at the
  // 3, giving "report (2).pdf". Duplicates in the list change nothing.
  int n = 1;
  for (int t : taken) {
    if (t > n) break;
    if (t == n) ++n;
  }
  return names::numbered(name, is_file, n);
}

Item Store::insert(db::Connection& c, std::int64_t owner, std::optional<std::int64_t> parent, const std::string& name,
                   bool is_folder, const NewFile* file, std::int64_t now_ms) {
  // Row ids assigned by SQLite start at 1, so 0 excludes no existing item.
  auto final_name = free_name(c, owner, parent, name, !is_folder, 0);
  auto s = c.prepare(
      "INSERT INTO items(uid, owner_id, parent_id, name, name_folded, is_folder, mime_type, size, blob_id, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // The folded name comes from the final name, number included, so that search finds the item
  // under the name it really has.
  s.bind(1, random_uid()).bind(2, owner).bind(3, parent).bind(4, final_name).bind(5, names::fold(final_name));
  s.bind(6, std::int64_t{is_folder ? 1 : 0});
  if (file) {
    s.bind(7, file->mime_type).bind(8, file->size).bind(9, file->blob);
  } else {
    // A folder is stored with size 0, so it takes nothing from the quota.
    s.bind_null(7).bind(8, std::int64_t{0}).bind_null(9);
  }
  s.bind(10, now_ms).run();
  // Read back on the same connection, so the row is visible before the commit and the optional is
  // never empty here. The result carries the uid and the name actually stored.
  return *item_by_id(c, c.last_insert_rowid());
}

Item Store::create_folder(std::int64_t owner, const std::optional<std::string>& parent_uid, const std::string& name,
                          std::int64_t now_ms) {
  Lease c(*this);
  // The order of these three declarations matters. They are destroyed in reverse: the transaction
  // ends, then the version number changes, then the connection is returned. If the number changed
  // before the commit, a reader could store old items under the new number.
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  std::optional<std::int64_t> parent;
  if (parent_uid) parent = parent_id(*c, owner, parent_uid);
  auto item = insert(*c, owner, parent, name, true, nullptr, now_ms);
  tx.commit();
  return item;
}

Item Store::add_file(std::int64_t owner, const std::optional<std::string>& parent_uid, NewFile file,
                     std::int64_t now_ms) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  std::optional<std::int64_t> parent;
  if (parent_uid) parent = parent_id(*c, owner, parent_uid);
  {
    auto s = c->prepare("SELECT quota, used FROM users WHERE id = ?");
    s.bind(1, owner);
    // Checked in the transaction that inserts the row, so two uploads finishing together cannot
    // both use the same last bytes. A file that fills the quota exactly is accepted: 60 used plus
    // 40 fits in 100. An owner without a row is refused as well.
    if (!s.step() || s.int64(1) + file.size > s.int64(0))
      throw ServiceError(ErrorKind::TooLarge, "the file does not fit in the storage quota");
  }
  auto item = insert(*c, owner, parent, file.name, false, &file, now_ms);
  tx.commit();
  return item;
}

void Store::set_favorite(std::int64_t owner, const Item& item, bool favorite, std::int64_t now_ms) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  // A single statement is a transaction of its own in SQLite; it has ended before changed is
  // destroyed.
  c->prepare("UPDATE items SET is_favorite = ?, updated_at = ? WHERE id = ? AND owner_id = ?")
      .bind(1, std::int64_t{favorite ? 1 : 0})
      .bind(2, now_ms)
      .bind(3, item.id)
      .bind(4, owner)
      .run();
}

void Store::move_to_trash(std::int64_t owner, const Item& item, std::int64_t now_ms) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  // Read again under the write lock: only a live item moves, with its live subtree.
  {
    auto s = c->prepare("SELECT trash_root FROM items WHERE id = ? AND owner_id = ?");
    s.bind(1, item.id).bind(2, owner);
    // An item that is gone, belongs to someone else or is already in the trash is left as it is.
    // Trashing it again would replace the trash_root that ties it to its group.
    if (!s.step() || !s.is_null(0)) return;
  }
  c->prepare(
       "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
       "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root IS NULL) "
       "UPDATE items SET trash_root = ?1, deleted_at = ?2 WHERE id IN (SELECT id FROM sub)")
      .bind(1, item.id)
      .bind(2, now_ms)
      .run();
  // Only the item itself gets a new change time; its contents keep theirs.
  c->prepare("UPDATE items SET updated_at = ? WHERE id = ?").bind(1, now_ms).bind(2, item.id).run();
  tx.commit();
}

void Store::restore(std::int64_t owner, const Item& item, std::int64_t now_ms) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  auto current = item_by_id(*c, item.id);
  // The stored state decides and not the one in the passed item, which may be out of date; a live
  // item is left alone.
  if (!current || !current->trash_root) return;
  // Back into the old folder while that folder is live; otherwise into the root.
  std::optional<std::int64_t> parent = current->parent;
  if (parent) {
    auto p = item_by_id(*c, *parent);
    // An item restored from inside a folder that stays in the trash also lands in the root, since
    // a live item below a trashed folder would appear in no listing.
    if (!p || p->trash_root) parent.reset();
  }
  c->prepare(
       "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
       "SELECT c.id FROM items c JOIN sub ON c.parent_id = sub.id WHERE c.trash_root = ?2) "
       "UPDATE items SET trash_root = NULL, deleted_at = NULL WHERE id IN (SELECT id FROM sub)")
      .bind(1, item.id)
      .bind(2, *current->trash_root)
      .run();
  // The old name may have been taken in the meantime, so it can come back with a number. The item
  // is live again by now, hence its id as the exception.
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

// Deletes the item and everything below it, whether live or trashed, and returns the blob ids
// those rows referred to. An id that does not belong to the owner matches nothing and gives an
// empty list.
std::vector<std::string> Store::delete_tree(std::int64_t owner, const Item& item) {
  Lease c(*this);
  ItemsChanged changed(*this, owner);
  db::Transaction tx(*c);
  std::vector<std::string> blobs;
  {
    // The ids have to be collected before the rows are deleted. Both statements walk the same tree
    // in one transaction, so the list matches exactly what is removed.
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
  // The list is returned only after the commit: if anything fails before, an exception leaves here
  // instead, and no caller learns of blobs that are still in use.
  tx.commit();
  return blobs;
}

// Covers all owners and trashed items as well, since a trashed file still refers to its blob until
// delete_tree removes the row.
std::unordered_set<std::string> Store::all_blobs() {
  Lease c(*this);
  auto s = c->prepare("SELECT blob_id FROM items WHERE blob_id IS NOT NULL");
  std::unordered_set<std::string> out;
  while (s.step()) out.insert(s.text(0));
  return out;
}

}  // namespace redar
