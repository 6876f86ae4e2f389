#pragma once
// SQL that takes a database of the current schema back to version 2 (before the change feed, the
// resumable uploads and the share links), for the tests of the migrations that start from an older
// database. Each dialect's text undoes what its version 3, 4 and 5 steps made.
namespace redar::testing {

inline constexpr const char* kSqliteBeforeFeed = R"sql(
DROP TABLE shares;
DROP INDEX items_listing;
CREATE INDEX items_listing ON items(owner_id, parent_id, trash_root, is_folder DESC, name_folded, name, id,
  uid, mime_type, size, is_favorite, updated_at, version, content_hash);
ALTER TABLE items DROP COLUMN shares;
DROP TABLE uploads;
DROP TRIGGER items_stamp_insert;
DROP TRIGGER items_stamp_update;
DROP TRIGGER items_removed;
DROP TABLE item_removals;
DROP TABLE database_identity;
DROP INDEX items_changes;
ALTER TABLE items DROP COLUMN stamp;
ALTER TABLE users DROP COLUMN items_version;
ALTER TABLE users DROP COLUMN changes_floor;
PRAGMA user_version = 2;
)sql";

inline constexpr const char* kPostgresBeforeFeed = R"sql(
DROP TABLE shares;
DROP INDEX items_listing;
ALTER TABLE items DROP COLUMN shares;
CREATE INDEX items_listing ON items(owner_id, parent_id, trash_root, is_folder DESC, name_folded, name, id)
  INCLUDE (uid, mime_type, size, is_favorite, updated_at, version, content_hash);
DROP TABLE uploads;
DROP TRIGGER items_stamp_insert ON items;
DROP TRIGGER items_stamp_update ON items;
DROP TRIGGER items_removed ON items;
DROP FUNCTION items_stamp();
DROP FUNCTION items_removed();
DROP TABLE item_removals;
DROP TABLE database_identity;
DROP INDEX items_changes;
ALTER TABLE items DROP COLUMN stamp;
ALTER TABLE users DROP COLUMN changes_floor;
DELETE FROM redar_schema WHERE version IN (3, 4, 5);
)sql";

}  // namespace redar::testing
