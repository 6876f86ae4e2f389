#pragma once
// The metadata store in PostgreSQL, shared by any number of service instances. Every change runs in
// one transaction that first takes the owner's row in users (raising its items version): the
// changes of one owner run one after another across all instances, so a free name, the quota check
// and the used space are decided on what committed before; other owners' changes run alongside.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/metadata/metadata.hpp"
#include "store/metadata/postgres/connection.hpp"

namespace redar {

class PostgresMetadataStore final : public MetadataStore {
 public:
  // Connects `connections` pooled connections to the database at `url` (a postgresql:// URL or a
  // libpq connection string) and creates or migrates the schema. A failure throws db::Error that
  // names `setting`, where the URL came from, and never the password.
  PostgresMetadataStore(const std::string& url, std::size_t connections,
                        const std::string& setting = "REDAR_DATABASE_URL");
  ~PostgresMetadataStore() override;

  std::int64_t create_account(const std::string& email, const std::string& password_hash, std::int64_t quota) override;
  std::optional<Credentials> credentials(const std::string& email) override;
  bool set_password(const std::string& email, const std::string& password_hash) override;
  bool set_quota(const std::string& email, std::int64_t quota) override;
  bool familiar_address(std::int64_t user, const std::string& address) override;
  void remember_address(std::int64_t user, const std::string& address, std::int64_t now_ms) override;
  void add_token(const std::string& token_hash, std::int64_t user, std::int64_t expires_s) override;
  std::optional<std::int64_t> token_user(const std::string& token_hash, std::int64_t now_s) override;
  void drop_expired_tokens(std::int64_t now_s) override;
  void drop_tokens_of(const std::string& email) override;

  std::optional<Item> item(std::int64_t owner, const std::string& uid) override;
  std::optional<Item> item_by_uid(const std::string& uid) override;
  std::vector<Item> children(std::int64_t owner, const Item* folder) override;
  void each_child(std::int64_t owner, const Item* folder, const std::function<void(const ItemView&)>& visit) override;
  std::vector<Item> trash(std::int64_t owner) override;
  std::vector<Item> search(std::int64_t owner, const std::string& folded_text) override;
  std::vector<Crumb> breadcrumb(std::int64_t owner, const Item& folder) override;
  Usage usage(std::int64_t owner) override;
  std::int64_t quota(std::int64_t owner) override;
  // Kept in the database, raised in the transaction of every change, whichever instance made it.
  std::uint64_t items_version(std::int64_t owner) override;

  Item create_folder(std::int64_t owner, const std::optional<std::string>& parent_uid, const std::string& name,
                     std::int64_t now_ms) override;
  Item add_file(std::int64_t owner, const std::optional<std::string>& parent_uid, NewFile file,
                std::int64_t now_ms) override;
  void set_favorite(std::int64_t owner, const Item& item, bool favorite, std::int64_t now_ms) override;
  void move_to_trash(std::int64_t owner, const Item& item, std::int64_t now_ms) override;
  void restore(std::int64_t owner, const Item& item, std::int64_t now_ms) override;
  std::vector<std::string> delete_tree(std::int64_t owner, const Item& item) override;
  std::unordered_set<std::string> all_blobs() override;

 private:
  // A pooled connection, held for the lifetime of the lease.
  class Lease {
   public:
    explicit Lease(PostgresMetadataStore& store);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    pg::Connection& operator*() { return *conn_; }
    pg::Connection* operator->() { return conn_; }

   private:
    PostgresMetadataStore& store_;
    pg::Connection* conn_;
  };

  std::vector<std::unique_ptr<pg::Connection>> all_;
  std::vector<pg::Connection*> idle_;
  std::mutex mutex_;
  std::condition_variable available_;
};

}  // namespace redar
