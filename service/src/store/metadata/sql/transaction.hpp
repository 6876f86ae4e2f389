#pragma once
// A transaction on any dialect's connection: Connection::kBegin on construction (SQLite's takes the
// write lock at once; PostgreSQL's reads what committed before each statement), ROLLBACK on
// destruction unless commit() ran.
#include "store/metadata/error.hpp"

namespace redar::sql {

template <class Connection>
class Transaction {
 public:
  explicit Transaction(Connection& conn) : Transaction(conn, Connection::kBegin) {}
  // With another BEGIN (a read-only snapshot, for one).
  Transaction(Connection& conn, const char* begin) : conn_(conn) { conn_.exec(begin); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (done_) return;
    try {
      conn_.exec("ROLLBACK");
    } catch (const db::Error&) {
      // The transaction is gone already: SQLite rolls back by itself on some errors, and a
      // PostgreSQL server whose connection broke has rolled back.
    }
  }
  void commit() {
    conn_.exec("COMMIT");
    done_ = true;
  }

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace redar::sql
