#pragma once
// A thin RAII layer over the SQLite C API: connections with a statement cache, bound statements,
// and transactions (BEGIN IMMEDIATE) that roll back unless committed.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/metadata/error.hpp"
#include "store/metadata/sql/parameters.hpp"
#include "store/metadata/sql/transaction.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace redar::db {

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Resets the cached statement and clears its bindings, ready for the next use.
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind_blob(int index, const void* data, std::size_t size);
  Statement& bind_null(int index);
  Statement& bind(int index, std::optional<std::int64_t> value);
  // Any value of sql/parameters.hpp: integers, booleans (1 or 0), text, Bytes, or an optional one.
  template <class T>
  Statement& bind_value(int index, const T& value) {
    if constexpr (sql::is_optional<T>) {
      return value ? bind_value(index, *value) : bind_null(index);
    } else if constexpr (std::same_as<T, bool>) {
      return bind(index, std::int64_t{value ? 1 : 0});
    } else if constexpr (std::integral<T>) {
      return bind(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::same_as<T, sql::Bytes>) {
      return bind_blob(index, value.bytes.data(), value.bytes.size());
    } else {
      return bind(index, std::string_view(value));
    }
  }

  // Advances to the next row; false once the statement is done.
  bool step();
  bool next() { return step(); }
  // Runs a statement that returns no rows.
  void run();

  std::int64_t int64(int column) const;
  std::string text(int column) const;
  // The column's text without a copy, valid until the next step or reset.
  std::string_view text_view(int column) const;
  bool is_null(int column) const;
  // An integer column read as a truth value.
  bool flag(int column) const { return int64(column) != 0; }
  std::optional<std::int64_t> optional_int64(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // A transaction takes the write lock at once, so that no reader's lock has to be upgraded (which
  // could deadlock).
  static constexpr const char* kBegin = "BEGIN IMMEDIATE";

  explicit Connection(const std::string& path);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void exec(const char* sql);
  // A statement prepared once per connection and reused.
  Statement prepare(const char* sql);
  // The rows of the prepared statement with `values` bound to its parameters 1, 2, ... in order:
  // the statement runs as they are stepped through.
  template <class... Values>
  Statement fetch(const char* sql, const Values&... values) {
    Statement s = prepare(sql);
    int index = 0;
    (s.bind_value(++index, values), ...);
    return s;
  }
  // Runs a statement that returns no rows; the number of rows it changed.
  template <class... Values>
  std::int64_t execute(const char* sql, const Values&... values) {
    fetch(sql, values...).run();
    return changes();
  }
  int changes() const;

 private:
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> cache_;
};

using Transaction = sql::Transaction<Connection>;

}  // namespace redar::db
