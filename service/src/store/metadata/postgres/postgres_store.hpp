#pragma once
// The metadata store in PostgreSQL, shared by any number of service instances: the rules of
// sql/store.hpp in the PostgreSQL dialect.
#include <cstddef>
#include <memory>
#include <string>

#include "store/metadata/postgres/change_listener.hpp"

#include "store/metadata/postgres/dialect.hpp"
#include "store/metadata/sql/store.hpp"

namespace redar {

// Compiled once, in postgres_store.cpp.
extern template class SqlMetadataStore<postgres::Dialect>;

class PostgresMetadataStore final : public SqlMetadataStore<postgres::Dialect> {
 public:
  // Connects `connections` pooled connections to the database at `url` (a postgresql:// URL or a
  // libpq connection string) and creates or migrates the schema. A failure throws db::Error that
  // names `setting`, where the URL came from, and never the password. A connection the server
  // closed is opened again by its next statement.
  PostgresMetadataStore(const std::string& url, std::size_t connections,
                        const std::string& setting = "REDAR_DATABASE_URL")
      : SqlMetadataStore(postgres::Dialect::Opener(url, setting), connections), url_(url) {}

  // This instance's changes at once, and every other instance's through one LISTEN connection.
  void watch_changes(ChangesSeen seen) override {
    SqlMetadataStore::watch_changes(seen);
    listener_ = std::make_unique<postgres::ChangeListener>(url_, std::move(seen));
  }
  // The listener, once watch_changes has started it.
  const postgres::ChangeListener* listener() const { return listener_.get(); }

 private:
  std::string url_;
  std::unique_ptr<postgres::ChangeListener> listener_;
};

}  // namespace redar
