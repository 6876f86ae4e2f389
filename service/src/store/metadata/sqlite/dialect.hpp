#pragma once
// The SQLite dialect of the metadata rules (sql/store.hpp): one database file (WAL) for a single
// service per data directory. A change takes the database's write lock at once (BEGIN IMMEDIATE),
// so changes run one after another, each raising the owner's change number in the database; the
// items versions of the listing cache are counted in this process.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/metadata/sql/store.hpp"
#include "store/metadata/sqlite/connection.hpp"

namespace redar::sqlite {

struct Dialect {
  using Connection = db::Connection;
  using Transaction = db::Transaction;

  // Counted in this process: only it changes items (one service per data directory; the
  // administration commands touch accounts only).
  class Versions : public CommitHook {
   public:
    template <class Connections>
    std::uint64_t items_version(std::int64_t owner, Connections&) {
      return current(owner);
    }
    std::uint64_t current(std::int64_t owner);
    void raise(std::int64_t owner);

   private:
    std::mutex mutex_;
    std::unordered_map<std::int64_t, std::uint64_t> versions_;
    std::uint64_t next_ = 1;
  };

  // One IMMEDIATE transaction that first raises the owner's change number in the database (kept
  // across restarts, for the change feed). The owner's items version of this process is raised
  // when it ends, after the transaction, so that a reader that saw the old number reads the old
  // state only; the commit hook is told at the commit.
  class ItemsChange {
   public:
    ItemsChange(Connection& c, Versions& versions, std::int64_t owner, ChangeSize size);
    ~ItemsChange();
    ItemsChange(const ItemsChange&) = delete;
    ItemsChange& operator=(const ItemsChange&) = delete;
    void commit();
    // The owner's quota and used space as the change began; nothing for an unknown owner.
    std::optional<Usage> account() const { return account_; }

   private:
    Connection& c_;
    Versions& versions_;
    std::int64_t owner_;
    std::optional<Transaction> tx_;
    std::optional<Usage> account_;
  };

  // Opens a connection; the first one also sets WAL and creates or migrates the database.
  class Opener {
   public:
    explicit Opener(std::string path) : path_(std::move(path)) {}
    std::unique_ptr<Connection> operator()();

   private:
    std::string path_;
    bool first_ = true;
  };

  static const sql::Statements sql;
  static const sql::UploadStatements upload_sql;
  static const sql::ShareStatements share_sql;
  // A deferred transaction: its first read fixes the snapshot that all its reads see (WAL).
  static constexpr const char* kReadSnapshot = "BEGIN";
  // Any bytes can be a text value.
  static bool storable(std::string_view) { return true; }
  // The FTS5 query of the trigram index (search_terms.hpp).
  static std::optional<std::string> index_term(std::string_view folded);
};

}  // namespace redar::sqlite
