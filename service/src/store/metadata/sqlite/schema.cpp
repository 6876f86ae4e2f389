// The SQLite database's tables, indexes and triggers, created on first use and migrated in place.
#include "store/metadata/sqlite/schema.hpp"

namespace redar::sqlite_schema {

namespace {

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

// Schema version 2: every item's version (raised by each change to it) and a file's content hash
// (filled for files stored before it by the service's start, from their content); the listing
// index holds both, as it holds every other column a listing shows. items_unhashed finds the files
// still without a hash without a scan of the table at every start.
constexpr const char* kVersion2 = R"sql(
ALTER TABLE items ADD COLUMN version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE items ADD COLUMN content_hash TEXT;
DROP INDEX items_listing;
CREATE INDEX items_listing ON items(owner_id, parent_id, trash_root, is_folder DESC, name_folded, name, id,
  uid, mime_type, size, is_favorite, updated_at, version, content_hash);
CREATE INDEX items_unhashed ON items(id) WHERE content_hash IS NULL AND NOT is_folder;
PRAGMA user_version = 2;
)sql";

// Schema version 3, the change feed:
//  - users.items_version: the owner's change number, raised in the transaction of every change of
//    its items (ItemsChange); users.changes_floor: the stamp of the latest pruned removal (the feed answers
//    only from past it);
//  - items.stamp: the change number of the item's last change (creation, or any that raised its
//    version), set by trigger; existing rows get the first number. items_changes reads an owner's
//    items by (stamp, id);
//  - item_removals: one row per item removed for good, at the change number that removed it;
//  - database_identity: a random id, so that a feed place of another database is recognised.
constexpr const char* kVersion3 = R"sql(
ALTER TABLE users ADD COLUMN items_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE users ADD COLUMN changes_floor INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN stamp INTEGER NOT NULL DEFAULT 1;
CREATE INDEX items_changes ON items(owner_id, stamp, id);
CREATE TABLE item_removals (
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  stamp INTEGER NOT NULL,
  item_id INTEGER NOT NULL,
  uid TEXT NOT NULL,
  removed_at INTEGER NOT NULL,  -- milliseconds
  PRIMARY KEY (owner_id, stamp, item_id)
) WITHOUT ROWID;
CREATE TABLE database_identity (id TEXT NOT NULL);
INSERT INTO database_identity(id) VALUES (lower(hex(randomblob(16))));
CREATE TRIGGER items_stamp_insert AFTER INSERT ON items BEGIN
  UPDATE items SET stamp = (SELECT items_version FROM users WHERE id = NEW.owner_id) WHERE id = NEW.id;
END;
CREATE TRIGGER items_stamp_update AFTER UPDATE OF version ON items BEGIN
  UPDATE items SET stamp = (SELECT items_version FROM users WHERE id = NEW.owner_id) WHERE id = NEW.id;
END;
CREATE TRIGGER items_removed AFTER DELETE ON items BEGIN
  INSERT INTO item_removals(owner_id, stamp, item_id, uid, removed_at)
    SELECT OLD.owner_id, items_version, OLD.id, OLD.uid,
           CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)
    FROM users WHERE id = OLD.owner_id;
END;
PRAGMA user_version = 3;
)sql";

// Schema version 4 (written to apply again over itself, as a database set back to an older version
// keeps the table): resumable uploads, one row each from their start until they expire: the
// owner, what the upload becomes, the room it holds in the quota, its lease (which instance is
// writing it, and until when), its expiry and, once finished, the item it made.
constexpr const char* kVersion4 = R"sql(
CREATE TABLE IF NOT EXISTS uploads (
  id TEXT PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  parent_uid TEXT,
  mime_type TEXT NOT NULL,
  replace_uid TEXT,
  if_match INTEGER,
  length INTEGER NOT NULL,
  object_id TEXT NOT NULL,
  held INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,  -- milliseconds
  item_uid TEXT,
  lease_holder TEXT,
  lease_until INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS uploads_by_owner ON uploads(owner_id, expires_at);
PRAGMA user_version = 4;
)sql";

// Schema version 5, share links: one row per link until it is revoked or its item removed for good
// (the token is not kept: only its digest, shares/share_token.hpp); items.shares, the count of the
// item's live links (sql/share_rows.hpp), in the listing index like every other column a listing
// shows; shares_expiring holds only the counted links with an expiry, which the listings look in.
constexpr const char* kVersion5 = R"sql(
CREATE TABLE shares (
  id TEXT PRIMARY KEY,
  digest BLOB NOT NULL UNIQUE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  password_hash TEXT,
  expires_at INTEGER,  -- milliseconds; NULL: never
  created_at INTEGER NOT NULL,
  counted INTEGER NOT NULL  -- whether items.shares holds the link
) WITHOUT ROWID;
CREATE INDEX shares_by_item ON shares(item_id);
CREATE INDEX shares_expiring ON shares(owner_id, expires_at) WHERE counted AND expires_at IS NOT NULL;
ALTER TABLE items ADD COLUMN shares INTEGER NOT NULL DEFAULT 0;
DROP INDEX items_listing;
CREATE INDEX items_listing ON items(owner_id, parent_id, trash_root, is_folder DESC, name_folded, name, id,
  uid, mime_type, size, is_favorite, updated_at, version, content_hash, shares);
PRAGMA user_version = 5;
)sql";

}  // namespace

void migrate(db::Connection& c) {
  c.exec(kSchema);
  db::Transaction tx(c);
  std::int64_t current = 0;
  {
    auto version = c.prepare("PRAGMA user_version");
    if (version.step()) current = version.int64(0);
  }  // reset here: a schema change fails while a statement of the connection is running
  if (current < 1) c.exec(kVersion1);
  if (current < 2) c.exec(kVersion2);
  if (current < 3) c.exec(kVersion3);
  if (current < 4) c.exec(kVersion4);
  if (current < 5) c.exec(kVersion5);
  tx.commit();
}

}  // namespace redar::sqlite_schema
