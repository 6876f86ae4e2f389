#pragma once
// The metadata store the service runs on today: SQLite in its data directory. Code that needs only
// the operations takes a MetadataStore (store/metadata/metadata.hpp).
#include "store/metadata/sqlite/sqlite_store.hpp"

namespace redar {

using Store = SqliteMetadataStore;

}  // namespace redar
