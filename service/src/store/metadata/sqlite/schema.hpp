#pragma once
#include "store/metadata/sqlite/connection.hpp"

namespace redar::sqlite_schema {

// Creates the tables when missing and brings an older database to the current version, in one
// transaction.
void migrate(db::Connection& c);

}  // namespace redar::sqlite_schema
