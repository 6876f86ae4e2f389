// The PostgreSQL store's connections: opened (the first one creates or migrates the schema) and lent
// out one per operation; a connection the server closed is opened again by its next statement.
#include "store/metadata/postgres/postgres_store.hpp"

#include <sodium.h>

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

LinkSigner::Key PostgresMetadataStore::link_key() {
  // Offer a fresh key; the first offer stays (the primary key settles two first starts at once),
  // and every instance then reads the one that stayed.
  LinkSigner::Key key{};
  randombytes_buf(key.data(), key.size());
  Lease c(*this);
  c->query("INSERT INTO service_keys(name, secret) VALUES ('download-links', $1::bytea) ON CONFLICT (name) DO NOTHING",
           pg::Params().add_bytes(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
  auto r = c->query("SELECT encode(secret, 'hex') FROM service_keys WHERE name = 'download-links'");
  auto hex = r.rows() == 1 ? r.text_view(0, 0) : std::string_view();
  std::size_t length = 0;
  if (hex.size() != 2 * key.size() ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
      length != key.size())
    throw db::Error("the download-link key in service_keys has the wrong size");
  return key;
}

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
