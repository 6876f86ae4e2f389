#pragma once
#include "store/metadata/postgres/connection.hpp"

namespace redar::pg_schema {

// Creates the extension, tables, indexes and triggers when missing and brings an older schema to
// the current version, in one transaction that holds an advisory lock, so that instances starting
// together do it once. Throws db::Error naming pg_trgm when that extension cannot be created.
void migrate(pg::Connection& c);

}  // namespace redar::pg_schema
