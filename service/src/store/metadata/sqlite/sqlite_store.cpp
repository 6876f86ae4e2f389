// The SQLite store's connections: opened (the first one creates or migrates the database) and
// lent out one per operation.
#include "store/metadata/sqlite/sqlite_store.hpp"
#include "store/metadata/sqlite/schema.hpp"

namespace redar {

SqliteMetadataStore::SqliteMetadataStore(const std::string& path, std::size_t connections) {
  // With no connection at all, the first Lease would wait forever.
  if (connections == 0) connections = 1;
  for (std::size_t i = 0; i < connections; ++i) {
    auto conn = std::make_unique<db::Connection>(path);
    // SQLite keeps both settings per connection, so each one needs them; without foreign_keys, ON
    // DELETE CASCADE does nothing.
    conn->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
    if (i == 0) {
      conn->exec("PRAGMA journal_mode = WAL;");
      sqlite_schema::migrate(*conn);
    }
    // idle_ only borrows: all_ owns the connection, and the pointer stays valid when all_ grows.
    idle_.push_back(conn.get());
    all_.push_back(std::move(conn));
  }
}

SqliteMetadataStore::~SqliteMetadataStore() = default;

SqliteMetadataStore::Lease::Lease(SqliteMetadataStore& store) : store_(store) {
  std::unique_lock lock(store_.mutex_);
  store_.available_.wait(lock, [&] { return !store_.idle_.empty(); });
  conn_ = store_.idle_.back();
  store_.idle_.pop_back();
}

SqliteMetadataStore::Lease::~Lease() {
  {
    std::lock_guard lock(store_.mutex_);
    store_.idle_.push_back(conn_);
  }
  // Notified after the lock is released, so that the woken thread does not run straight into it.
  store_.available_.notify_one();
}

}  // namespace redar
