#pragma once
// The metadata store in one SQLite database (WAL), for a single service per data directory. Every
// change that must hold together runs in one IMMEDIATE transaction.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/metadata/metadata.hpp"
#include "store/metadata/sqlite/connection.hpp"

namespace redar {

class SqliteMetadataStore final : public MetadataStore {
 public:
  // Opens (and creates or migrates) the database with `connections` pooled connections.
  SqliteMetadataStore(const std::string& path, std::size_t connections);
  ~SqliteMetadataStore() override;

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
  // Counted in this process: only it changes items (one service per data directory; the
  // administration commands touch accounts only).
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
    explicit Lease(SqliteMetadataStore& store);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    db::Connection& operator*() { return *conn_; }
    db::Connection* operator->() { return conn_; }

   private:
    SqliteMetadataStore& store_;
    db::Connection* conn_;
  };

  // Bumps the owner's items version when it goes out of scope: after the change's transaction has
  // ended (declared before it), so that a reader that saw the old number reads the old state only.
  class ItemsChanged {
   public:
    ItemsChanged(SqliteMetadataStore& store, std::int64_t owner) : store_(store), owner_(owner) {}
    ~ItemsChanged();
    ItemsChanged(const ItemsChanged&) = delete;
    ItemsChanged& operator=(const ItemsChanged&) = delete;

   private:
    SqliteMetadataStore& store_;
    std::int64_t owner_;
  };

  std::mutex versions_mutex_;
  std::unordered_map<std::int64_t, std::uint64_t> versions_;
  std::uint64_t next_version_ = 1;

  std::vector<std::unique_ptr<db::Connection>> all_;
  std::vector<db::Connection*> idle_;
  std::mutex mutex_;
  std::condition_variable available_;
};

}  // namespace redar
