#pragma once
// A thin RAII layer over libpq: connections that prepare each statement once, parameters passed
// apart from the SQL text (never spliced into it), results, and transactions that roll back unless
// committed. Failures throw db::Error.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/metadata/error.hpp"
#include "store/metadata/sql/parameters.hpp"
#include "store/metadata/sql/transaction.hpp"

struct pg_conn;
struct pg_result;

namespace redar::pg {

// The values of a statement's $1, $2, ... in order: text, or bytes for a bytea parameter.
class Params {
 public:
  Params& add(std::int64_t value);
  Params& add(std::string_view value);
  Params& add(const char* value) { return add(std::string_view(value)); }
  Params& add(const std::string& value) { return add(std::string_view(value)); }
  Params& add(std::optional<std::int64_t> value);
  Params& add(bool value);
  // Raw bytes, for a parameter the statement casts to bytea ($n::bytea).
  Params& add_bytes(std::string_view bytes);
  Params& add_null();
  // Any value of sql/parameters.hpp: Bytes go as bytes, for a parameter the statement casts to
  // bytea; an empty optional is NULL.
  template <class T>
  Params& add_value(const T& value) {
    if constexpr (sql::is_optional<T>) {
      return value ? add_value(*value) : add_null();
    } else if constexpr (std::same_as<T, bool>) {
      return add(value);
    } else if constexpr (std::integral<T>) {
      return add(static_cast<std::int64_t>(value));
    } else if constexpr (std::same_as<T, sql::Bytes>) {
      return add_bytes(value.bytes);
    } else {
      return add(std::string_view(value));
    }
  }

  int size() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return pointers_.data(); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  Params& push(std::optional<std::string> value, int format);
  std::vector<std::optional<std::string>> values_;
  std::vector<const char*> pointers_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

class Result {
 public:
  explicit Result(pg_result* result) : result_(result) {}
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result();

  int rows() const;
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t changed() const;
  bool is_null(int row, int column) const;
  std::int64_t int64(int row, int column) const;
  // A boolean column ('t' or 'f').
  bool flag(int row, int column) const;
  std::string text(int row, int column) const { return std::string(text_view(row, column)); }
  // Valid while the result lives.
  std::string_view text_view(int row, int column) const;
  std::optional<std::int64_t> optional_int64(int row, int column) const;

 private:
  pg_result* result_;
};

// A result read row by row, as the metadata rules read any database's rows: next() moves to the
// next row (the first at the first call).
class Rows {
 public:
  explicit Rows(Result result) : result_(std::move(result)) {}
  bool next() { return ++row_ < result_.rows(); }
  std::size_t size() const { return static_cast<std::size_t>(result_.rows()); }
  bool is_null(int column) const { return result_.is_null(row_, column); }
  std::int64_t int64(int column) const { return result_.int64(row_, column); }
  bool flag(int column) const { return result_.flag(row_, column); }
  std::string text(int column) const { return result_.text(row_, column); }
  std::string_view text_view(int column) const { return result_.text_view(row_, column); }
  std::optional<std::int64_t> optional_int64(int column) const { return result_.optional_int64(row_, column); }

 private:
  Result result_;
  int row_ = -1;
};

class Connection {
 public:
  // READ COMMITTED: every statement of a transaction sees what committed before it.
  static constexpr const char* kBegin = "BEGIN";

  // Connects with a libpq connection string or postgresql:// URL. `setting` names where the URL came
  // from, for the error message (which never holds the password).
  Connection(const std::string& url, const std::string& setting);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs constant SQL without parameters (several statements allowed).
  void exec(const char* sql);
  // Runs a statement prepared once per connection; statements are keyed by the address of their
  // literal, so every caller passes a string literal.
  Result query(const char* sql, const Params& params = {});
  // Runs the statement with `values` as its parameters $1, $2, ... in order (Params::add_value);
  // the rows it returned.
  template <class... Values>
  Rows fetch(const char* sql, const Values&... values) {
    Params params;
    (params.add_value(values), ...);
    return Rows(query(sql, params));
  }
  // Runs a statement; the number of rows it changed.
  template <class... Values>
  std::int64_t execute(const char* sql, const Values&... values) {
    Params params;
    (params.add_value(values), ...);
    return query(sql, params).changed();
  }

 private:
  struct Run {
    pg_result* result;
    bool ok;
  };
  Run run(const char* sql, const Params& params);
  // After a statement failed because the server closed the connection (a restart, an idle
  // timeout), outside a transaction: connects again so the statement can run once more. A statement
  // inside a transaction is not repeated: the transaction is gone with the connection.
  bool reconnect_after(pg_result* failed, bool was_idle);
  [[noreturn]] void fail(const std::string& what, pg_result* result);
  pg_conn* conn_ = nullptr;
  std::map<const char*, std::string> prepared_;
};

using Transaction = sql::Transaction<Connection>;

// Whether the server can take `text` as a text value: valid UTF-8 without NUL bytes. Text that is
// not can equal no stored value (the server refuses to store it), so a lookup of it finds nothing.
bool is_storable_text(std::string_view text);

// The connection URL without its password, for messages: user, host, port and database only.
std::string describe_url(const std::string& url);

}  // namespace redar::pg
