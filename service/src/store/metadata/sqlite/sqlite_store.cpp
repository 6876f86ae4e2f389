// The metadata rules compiled for SQLite.
#include "store/metadata/sqlite/sqlite_store.hpp"

#include "store/metadata/sql/accounts.hpp"
#include "store/metadata/sql/feed.hpp"
#include "store/metadata/sql/item_changes.hpp"
#include "store/metadata/sql/item_reads.hpp"
#include "store/metadata/sql/share_rows.hpp"
#include "store/metadata/sql/upload_rows.hpp"

namespace redar {

template class SqlMetadataStore<sqlite::Dialect>;

}  // namespace redar
