/*
 * Opens one SQLite file and runs SQL on it. Connection owns the handle and the prepared
 * statements; prepare() lends one out as a Statement, which is bound, stepped and read, and which
 * resets it when destroyed. A Connection must therefore outlive its Statements and Transactions,
 * and two live Statements prepared from the same pointer would share one cursor. Opened with
 * NOMUTEX, a connection may serve only one thread at a time.
 */
#include "sqlite.hpp"

#include "redar/sync/journal.hpp"

namespace redar::sync::sqlite {

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before step().
  if (sqlite3_bind_blob64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    throw JournalError(*file_ + ": " + sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw JournalError(*file_ + ": " + sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw JournalError(*file_ + ": " + sqlite3_errmsg(db_));
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw JournalError(*file_ + ": " + sqlite3_errmsg(db_));
}

std::string Statement::text(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  // A zero-length blob comes back as a null pointer, which the next line turns into an empty
  // string.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return data ? std::string(data, size) : std::string();
}

std::optional<std::string> Statement::maybe_text(int column) const {
  // text() gives an empty string for NULL and for an empty blob alike, so NULL is told apart
  // first.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

Connection::Connection(const std::filesystem::path& file, Mode mode) : file_(file.string()) {
  const int flags = (mode == Mode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open can still leave a handle, and the destructor does not run when the constructor
    // throws, so it is closed here, after its message is copied.
    sqlite3_close(db_);
    db_ = nullptr;
    throw JournalError(file_ + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
}

Connection::~Connection() {
  // sqlite3_close refuses to close while statements are not finalized.
  for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void Connection::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    fail(message);
  }
}

Statement Connection::prepare(const char* sql) {
  auto [it, added] = prepared_.try_emplace(sql, nullptr);
  if (added && sqlite3_prepare_v2(db_, sql, -1, &it->second, nullptr) != SQLITE_OK) {
    // Left in the map, the null entry would make the next call skip preparing and hand out a null
    // statement.
    prepared_.erase(it);
    fail(sqlite3_errmsg(db_));
  }
  return Statement(db_, it->second, file_);
}

void Connection::fail(const std::string& what) const {
  throw JournalError(file_ + ": " + what);
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (const JournalError&) {
    // A failed statement may have rolled the transaction back already.
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Set only once COMMIT has succeeded: if it throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace redar::sync::sqlite
