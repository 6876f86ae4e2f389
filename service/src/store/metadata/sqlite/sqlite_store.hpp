#pragma once
// The metadata store in one SQLite database (WAL), for a single service per data directory: the
// rules of sql/store.hpp in the SQLite dialect.
#include <cstddef>
#include <string>

#include "store/metadata/sql/store.hpp"
#include "store/metadata/sqlite/dialect.hpp"

namespace redar {

// Compiled once, in sqlite_store.cpp.
extern template class SqlMetadataStore<sqlite::Dialect>;

class SqliteMetadataStore final : public SqlMetadataStore<sqlite::Dialect> {
 public:
  // Opens (and creates or migrates) the database with `connections` pooled connections.
  SqliteMetadataStore(const std::string& path, std::size_t connections)
      : SqlMetadataStore(sqlite::Dialect::Opener(path), connections) {}
};

}  // namespace redar
