/*
 * Sends SQL to PostgreSQL through libpq and turns the answers into typed values or a db::Error.
 * For a query, Params holds the values and the arrays libpq reads them from; run prepares the
 * statement at its first use, then executes it by name, and a Result owns what libpq returned.
 * When a statement finds the connection lost and no transaction was open, exec and query connect
 * again and try once more. Results come back as text, so the accessors parse them.
 */
#include "store/metadata/postgres/connection.hpp"

#include <libpq-fe.h>

#include <charconv>

#include "store/names.hpp"

namespace redar::pg {

namespace {

// SQLSTATE classes of a full disk or an exhausted resource.
bool is_full(pg_result* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // An error that libpq raises itself, such as a lost connection, carries no SQLSTATE, so state is
  // null and the answer is false.
  return state && (std::string_view(state) == "53100" || std::string_view(state) == "53200");
}

}  // namespace

Params& Params::push(std::optional<std::string> value, int format) {
  values_.push_back(std::move(value));
  formats_.push_back(format);
  // Pointers into the strings are taken again after each push: the vector may have moved them.
  pointers_.clear();
  lengths_.clear();
  for (const auto& v : values_) {
    // A null pointer is how libpq is told of NULL. An empty string still has a non-null pointer,
    // so it arrives as an empty value and not as NULL.
    pointers_.push_back(v ? v->data() : nullptr);
    lengths_.push_back(v ? static_cast<int>(v->size()) : 0);
  }
  return *this;
}

Params& Params::add(std::int64_t value) {
  return push(std::to_string(value), 0);
}
Params& Params::add(std::string_view value) {
  return push(std::string(value), 0);
}
Params& Params::add(std::optional<std::int64_t> value) {
  return value ? add(*value) : add_null();
}
Params& Params::add(bool value) {
  return push(std::string(value ? "t" : "f"), 0);
}
Params& Params::add_bytes(std::string_view bytes) {
  // Format 1 is binary: libpq then goes by the length, so zero bytes inside the value survive. For
  // the text parameters (format 0) it ignores the length and stops at the first NUL.
  return push(std::string(bytes), 1);
}
Params& Params::add_null() {
  return push(std::nullopt, 0);
}

Result::~Result() {
  PQclear(result_);
}

int Result::rows() const {
  return PQntuples(result_);
}

std::int64_t Result::changed() const {
  std::int64_t n = 0;
  // The count comes as text, "3" for three rows, and is empty for a command that counts none, such
  // as CREATE TABLE; n then stays 0.
  const char* s = PQcmdTuples(result_);
  std::from_chars(s, s + std::char_traits<char>::length(s), n);
  return n;
}

bool Result::is_null(int row, int column) const {
  return PQgetisnull(result_, row, column) != 0;
}

// NULL reads as an empty view and so gives 0, the same as a stored 0; optional_int64 tells them
// apart.
std::int64_t Result::int64(int row, int column) const {
  auto text = text_view(row, column);
  std::int64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

bool Result::flag(int row, int column) const {
  return text_view(row, column) == "t";
}

std::string_view Result::text_view(int row, int column) const {
  if (PQgetisnull(result_, row, column)) return {};
  return std::string_view(PQgetvalue(result_, row, column),
                          static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::optional<std::int64_t> Result::optional_int64(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return int64(row, column);
}

bool is_storable_text(std::string_view text) {
  // The NUL is looked for separately because a text parameter ends at its first NUL: what follows
  // would be dropped and a shorter value compared.
  return text.find('\0') == std::string_view::npos && names::characters(text).has_value();
}

std::string describe_url(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (!options) {
    PQfreemem(error);
    return "(a connection string that cannot be read)";
  }
  std::string user, host, port, dbname;
  for (auto* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    std::string_view key = o->keyword;
    if (key == "user") user = o->val;
    // A host name wins over hostaddr whichever comes first: hostaddr fills only an empty host, and
    // host overwrites it. With user=app host=db port=5433 dbname=files the text after the scheme
    // is app@db:5433/files.
    if (key == "host" || (key == "hostaddr" && host.empty())) host = o->val;
    if (key == "port") port = o->val;
    if (key == "dbname") dbname = o->val;
  }
  PQconninfoFree(options);
  std::string out = "postgresql://";
  if (!user.empty()) out += user + "@";
  out += host;
  if (!port.empty()) out += ":" + port;
  return out + "/" + dbname;
}

Connection::Connection(const std::string& url, const std::string& setting) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (!options) {
    // libpq's parse message quotes no part of the value, so it cannot hold the password.
    std::string why = error ? error : "cannot be read";
    PQfreemem(error);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw db::Error("the metadata database setting " + setting + " is not a PostgreSQL URL: " + why);
  }
  PQconninfoFree(options);
  conn_ = PQconnectdb(url.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!why.empty() && why.back() == '\n') why.pop_back();
    // No destructor runs when a constructor throws, so the handle is released here, after its
    // message was copied into why. PQfinish accepts null.
    PQfinish(conn_);
    conn_ = nullptr;
    throw db::Error("cannot connect to the metadata database " + describe_url(url) + " (setting " + setting +
                    "): " + why);
  }
  // Notices (such as those of CREATE ... IF NOT EXISTS) are not written to the standard error.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() {
  PQfinish(conn_);
}

void Connection::fail(const std::string& what, pg_result* result) {
  std::string why = result ? PQresultErrorMessage(result) : "";
  // With no result, or one without a message, the connection holds the reason. Both texts belong
  // to libpq, so why is a copy that outlives PQclear.
  if (why.empty()) why = PQerrorMessage(conn_);
  while (!why.empty() && why.back() == '\n') why.pop_back();
  const bool full = is_full(result);
  PQclear(result);
  throw db::Error(what + ": " + why, full);
}

bool Connection::reconnect_after(pg_result* failed, bool was_idle) {
  if (!was_idle || PQstatus(conn_) != CONNECTION_BAD) return false;
  PQclear(failed);
  PQreset(conn_);
  prepared_.clear();  // a new session knows none of the old statements
  return PQstatus(conn_) == CONNECTION_OK;
}

void Connection::exec(const char* sql) {
  // Read before the statement is sent, since a broken connection no longer reports whether a
  // transaction was open. A BEGIN on a dead connection starts idle and can be repeated; an UPDATE
  // after it does not and fails.
  const bool was_idle = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  pg_result* r = PQexec(conn_, sql);
  auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && reconnect_after(r, was_idle)) {
    r = PQexec(conn_, sql);
    status = PQresultStatus(r);
  }
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("PostgreSQL", r);
  PQclear(r);
}

Result Connection::query(const char* sql, const Params& params) {
  const bool was_idle = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  auto r = run(sql, params);
  if (!r.ok && reconnect_after(r.result, was_idle)) r = run(sql, params);
  if (!r.ok) fail("PostgreSQL", r.result);
  return Result(r.result);
}

Connection::Run Connection::run(const char* sql, const Params& params) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    // Names count up from s0 within a session. A failed PREPARE adds no entry, so its name is used
    // again, and after a reconnect the emptied map starts from s0.
    auto name = "s" + std::to_string(prepared_.size());
    // No parameter types are given, so the server infers them from the SQL; casts such as
    // $2::bigint settle those the context leaves open.
    pg_result* r = PQprepare(conn_, name.c_str(), sql, 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) return {r, false};
    PQclear(r);
    it = prepared_.emplace(sql, std::move(name)).first;
  }
  pg_result* r =
      PQexecPrepared(conn_, it->second.c_str(), params.size(), params.values(), params.lengths(), params.formats(), 0);
  const auto status = PQresultStatus(r);
  return {r, status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK};
}

}  // namespace redar::pg
