// A thin layer over SQLite's C API for the journal: a connection, prepared statements with
// positional binds, and a transaction that rolls back unless committed. Failures throw
// JournalError naming the database file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace redar::sync::sqlite {

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt, const std::string& file) : db_(db), stmt_(stmt), file_(&file) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_reset(stmt_), sqlite3_clear_bindings(stmt_); }

  // Texts are bound and read as blobs: paths and the drive's names may be any bytes.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::uint64_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
  }

  // Steps once: true while a row is at hand.
  bool step();
  // Runs a statement that returns no rows.
  void run() {
    while (step()) {}
  }

  std::string text(int column) const;
  std::optional<std::string> maybe_text(int column) const;
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::uint64_t unsigned_integer(int column) const { return static_cast<std::uint64_t>(integer(column)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  const std::string* file_;
};

class Connection {
 public:
  enum class Mode { read_write, read_only };
  Connection(const std::filesystem::path& file, Mode mode);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void exec(const char* sql);
  // Statements are prepared once per text and kept for the connection's life.
  Statement prepare(const char* sql);
  [[noreturn]] void fail(const std::string& what) const;
  const std::string& file() const { return file_; }

 private:
  sqlite3* db_ = nullptr;
  std::string file_;
  std::map<const char*, sqlite3_stmt*> prepared_;
};

// BEGIN IMMEDIATE: the write lock is taken at once, so the transaction never fails half-way on
// another writer's lock. Rolled back when left without commit().
class Transaction {
 public:
  explicit Transaction(Connection& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& db_;
  bool done_ = false;
};

}  // namespace redar::sync::sqlite
