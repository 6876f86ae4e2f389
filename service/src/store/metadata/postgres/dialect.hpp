#pragma once
// The PostgreSQL dialect of the metadata rules (sql/store.hpp), shared by any number of service
// instances. Every change runs in one transaction that first takes the owner's row in users and
// raises its items version: the changes of one owner run one after another across all instances,
// so a free name, the quota check and the used space are decided on what committed before; other
// owners' changes run alongside.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/metadata/postgres/connection.hpp"
#include "store/metadata/sql/store.hpp"

namespace redar::postgres {

struct Dialect {
  using Connection = pg::Connection;
  using Transaction = pg::Transaction;

  // Kept in the database, raised in the transaction of every change, whichever instance made it.
  class Versions : public CommitHook {
   public:
    template <class Connections>
    std::uint64_t items_version(std::int64_t owner, Connections& pool) {
      auto c = pool.lease();
      return current(*c, owner);
    }
    static std::uint64_t current(Connection& c, std::int64_t owner);
  };

  // A transaction that first locks the owner's row until it ends and raises its items version,
  // which then changes exactly when the change commits. Read committed: every later statement of
  // the transaction sees what other changes of the owner committed before the lock was granted.
  // The same statement notifies the channel of changes (change_listener.hpp) with the owner's id,
  // which PostgreSQL delivers to its listeners, every instance's, only once the transaction commits.
  class ItemsChange {
   public:
    ItemsChange(Connection& c, Versions& versions, std::int64_t owner, ChangeSize size);
    void commit() {
      tx_.commit();
      versions_.committed(owner_);
    }
    // The owner's quota and used space as the lock found them; nothing for an unknown owner.
    std::optional<Usage> account() const { return account_; }

   private:
    Transaction tx_;
    Versions& versions_;
    std::int64_t owner_;
    std::optional<Usage> account_;
  };

  // Connects; the first connection also creates or migrates the schema. A failure throws
  // db::Error that names `setting`, where the URL came from, and never the password.
  class Opener {
   public:
    Opener(std::string url, std::string setting) : url_(std::move(url)), setting_(std::move(setting)) {}
    std::unique_ptr<Connection> operator()();

   private:
    std::string url_;
    std::string setting_;
    bool first_ = true;
  };

  static const sql::Statements sql;
  static const sql::UploadStatements upload_sql;
  static const sql::ShareStatements share_sql;
  // Every read of the transaction sees the state committed when its first statement ran.
  static constexpr const char* kReadSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
  // Valid UTF-8 without NUL bytes (pg::is_storable_text).
  static bool storable(std::string_view text) { return pg::is_storable_text(text); }
  // A LIKE pattern for the pg_trgm index, where its trigrams can narrow the search.
  static std::optional<std::string> index_term(std::string_view folded);
};

}  // namespace redar::postgres
