// The PostgreSQL store's connections: opened (the first one creates or migrates the schema) and lent
// out one per operation; a connection the server closed is opened again by its next statement.
#include "store/metadata/postgres/postgres_store.hpp"

#include "store/metadata/postgres/schema.hpp"

namespace redar {

PostgresMetadataStore::PostgresMetadataStore(const std::string& url, std::size_t connections,
                                             const std::string& setting) {
  if (connections == 0) connections = 1;
  for (std::size_t i = 0; i < connections; ++i) {
    auto conn = std::make_unique<pg::Connection>(url, setting);
    if (i == 0) pg_schema::migrate(*conn);
    idle_.push_back(conn.get());
    all_.push_back(std::move(conn));
  }
}

PostgresMetadataStore::~PostgresMetadataStore() = default;

PostgresMetadataStore::Lease::Lease(PostgresMetadataStore& store) : store_(store) {
  std::unique_lock lock(store_.mutex_);
  store_.available_.wait(lock, [&] { return !store_.idle_.empty(); });
  conn_ = store_.idle_.back();
  store_.idle_.pop_back();
}

PostgresMetadataStore::Lease::~Lease() {
  {
    std::lock_guard lock(store_.mutex_);
    store_.idle_.push_back(conn_);
  }
  store_.available_.notify_one();
}

}  // namespace redar
