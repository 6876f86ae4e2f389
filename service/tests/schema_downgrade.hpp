#pragma once
// SQL that takes a database of the current schema back to version 2 (before the change feed and the
// resumable uploads), for the tests of the migrations that start from an older database. Each
// dialect's text undoes what its version 3 and 4 steps made.
namespace redar::testing {

inline constexpr const char* kSqliteBeforeFeed = R"sql(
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
DELETE FROM redar_schema WHERE version IN (3, 4);
)sql";

}  // namespace redar::testing
