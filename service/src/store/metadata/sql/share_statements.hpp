#pragma once
// The statements of share links, by name, as statements.hpp lists those of items: each dialect
// fills one table with its SQL text (string literals, cached by address). Parameters in order; the
// columns after "->". The share columns are: id, item uid, password hash, expiry, creation.
namespace redar::sql {

struct ShareStatements {
  // id, digest (bytes), item id, owner, password hash (or NULL), expiry (or NULL), now; counted
  const char* insert_share;
  // item id: its count of live links up by one, and the item stamped with the change's number, so
  // that the change feed, whose records carry the count, gives it again (at the same version)
  const char* count_share;
  const char* uncount_share;  // item id: down by one, stamped as above
  const char* shares_of;      // item id -> the share columns, oldest first
  const char* remove_share;   // id, owner -> item id, whether the item's count holds it
  // digest (bytes) -> the item columns (0 children: none are counted), then the share columns but
  // the item uid, and the owner
  const char* open_share;
  const char* any_expired;     // owner, now -> a row when a link its item counts has expired
  const char* retire_expired;  // owner, now -> the item id of every link that its item stops counting
};

}  // namespace redar::sql
