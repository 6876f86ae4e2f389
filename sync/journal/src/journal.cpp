#include "redar/sync/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "sqlite.hpp"

namespace redar::sync {

namespace {

// The schema this version writes; a journal of a later one is refused rather than misread.
constexpr int kSchemaVersion = 1;

// Paths and names are stored as their bytes; uint64 values as SQLite's int64, bit for bit.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS base (
  uid BLOB PRIMARY KEY, path BLOB NOT NULL UNIQUE, kind INTEGER NOT NULL, hash BLOB NOT NULL,
  version INTEGER NOT NULL, device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS remote (
  uid BLOB PRIMARY KEY, parent BLOB, name BLOB NOT NULL, kind INTEGER NOT NULL, version INTEGER NOT NULL,
  hash BLOB NOT NULL, size INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS uploads (
  path BLOB PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL, hash BLOB NOT NULL, length INTEGER NOT NULL, replaces BLOB, url BLOB NOT NULL)
  WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS skipped (side INTEGER NOT NULL, path BLOB NOT NULL, reason INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS conflicts (copy BLOB NOT NULL, of BLOB NOT NULL, at_ms INTEGER NOT NULL);
)";

const char* const kStateNames[] = {"idle", "syncing", "offline", "held", "error"};

// Creates the file with mode 0600 before SQLite opens it, so that it is never readable by others,
// not even for a moment (SQLite gives its -wal and -shm files the database file's mode).
void create_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return;
    throw JournalError(file.string() + ": " + std::strerror(errno));
  }
  ::close(fd);
}

// The lock that keeps a second engine off the folder: flock on a file of its own beside the
// database (SQLite's own locks are POSIX locks on the database file, which closing any other
// descriptor of that file would drop). Held for the journal's life; the kernel lets it go when the
// process ends, however it ends.
class EngineLock {
 public:
  explicit EngineLock(const std::filesystem::path& database) {
    const auto file = database.string() + ".lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw JournalError(file + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd_);
      if (error == EWOULDBLOCK) throw JournalBusy(database.string() + " is in use by another redar-sync");
      throw JournalError(file + ": " + std::strerror(error));
    }
  }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
  ~EngineLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

std::optional<std::string> meta(sqlite::Connection& db, const char* key) {
  auto st = db.prepare("SELECT value FROM meta WHERE key = ?1");
  st.bind(1, std::string_view(key));
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void set_meta(sqlite::Connection& db, const char* key, const std::optional<std::string>& value) {
  if (!value) {
    db.prepare("DELETE FROM meta WHERE key = ?1").bind(1, std::string_view(key)).run();
    return;
  }
  db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)")
      .bind(1, std::string_view(key))
      .bind(2, std::string_view(*value))
      .run();
}

int schema_version(sqlite::Connection& db) {
  auto st = db.prepare("PRAGMA user_version");
  return st.step() ? static_cast<int>(st.integer(0)) : 0;
}

PassStatus read_pass(sqlite::Connection& db) {
  PassStatus status;
  const auto state = meta(db, "state").value_or("idle");
  for (std::size_t i = 0; i < std::size(kStateNames); ++i)
    if (state == kStateNames[i]) status.state = static_cast<PassState>(i);
  status.error = meta(db, "error").value_or("");
  if (const auto last = meta(db, "last_pass_ms")) status.last_pass_ms = std::stoll(*last);
  return status;
}

Path stored_path(const std::string& text, const std::string& file) {
  auto path = Path::parse(text);
  if (!path) throw JournalError(file + ": a stored path is not valid: " + text);
  return *path;
}

void insert_base_entry(sqlite::Connection& db, const BaseEntry& e) {
  db.prepare(
        "INSERT OR REPLACE INTO base (uid, path, kind, hash, version, device, inode, size, mtime_ns) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
      .bind(1, std::string_view(e.uid.str()))
      .bind(2, std::string_view(e.path.str()))
      .bind(3, static_cast<std::int64_t>(e.kind))
      .bind(4, std::string_view(e.hash))
      .bind(5, e.remote_version)
      .bind(6, e.local.id.device)
      .bind(7, e.local.id.inode)
      .bind(8, e.local.size)
      .bind(9, e.local.mtime_ns)
      .run();
}

}  // namespace

std::string status_line(const PassStatus& status) {
  if (status.state == PassState::error) return "error: " + status.error;
  return kStateNames[static_cast<std::size_t>(status.state)];
}

struct Journal::Db {
  explicit Db(const std::filesystem::path& file) : lock(file), conn(file, sqlite::Connection::Mode::read_write) {}
  EngineLock lock;
  sqlite::Connection conn;
};

Journal::Journal(std::unique_ptr<Db> db, SyncIdentity identity) : db_(std::move(db)), identity_(std::move(identity)) {}
Journal::Journal(Journal&&) noexcept = default;
Journal& Journal::operator=(Journal&&) noexcept = default;
Journal::~Journal() = default;

Journal Journal::open(const std::filesystem::path& file, const SyncIdentity& identity) {
  create_private_file(file);
  auto db = std::make_unique<Db>(file);
  auto& c = db->conn;
  // WAL: a commit appends to the log and readers (`status`) never wait on the engine. FULL: the
  // log is synced at every commit, so an operation the engine ran and recorded is not forgotten by
  // a power cut; forgetting one would make the next pass redo it against a world that already has
  // it. One sync per applied operation is small beside the operation's own network round trip.
  c.exec("PRAGMA journal_mode = WAL");
  c.exec("PRAGMA synchronous = FULL");
  const int version = schema_version(c);
  if (version > kSchemaVersion)
    throw JournalMismatch(file.string() + " was written by a later version of redar-sync (schema " +
                          std::to_string(version) + ")");
  sqlite::Transaction tx(c);
  c.exec(kSchema);
  c.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  const auto service = meta(c, "service");
  const auto email = meta(c, "email");
  if (service || email) {
    const SyncIdentity stored{service.value_or(""), email.value_or("")};
    if (!(stored == identity))
      throw JournalMismatch(file.string() + " keeps this folder in sync with " + stored.email + " at " +
                            stored.service + ", not with " + identity.email + " at " + identity.service);
  } else {
    set_meta(c, "service", identity.service);
    set_meta(c, "email", identity.email);
  }
  tx.commit();
  return Journal(std::move(db), identity);
}

std::optional<PassStatus> Journal::read_status(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  sqlite::Connection c(file, sqlite::Connection::Mode::read_write);
  if (schema_version(c) == 0) return std::nullopt;
  return read_pass(c);
}

// ---- The synced base.

BaseTree Journal::load_base() const {
  auto& c = db_->conn;
  BaseTree base;
  // A parent's path is a prefix of its children's, so in byte order it comes first and each entry
  // finds its folder already linked.
  auto st = c.prepare("SELECT uid, path, kind, hash, version, device, inode, size, mtime_ns FROM base ORDER BY path");
  while (st.step()) {
    base.link(BaseEntry{
        .uid = Uid(st.text(0)),
        .path = stored_path(st.text(1), c.file()),
        .kind = static_cast<Kind>(st.integer(2)),
        .hash = st.text(3),
        .remote_version = st.unsigned_integer(4),
        .local =
            LocalStamp{FileId{st.unsigned_integer(5), st.unsigned_integer(6)}, st.unsigned_integer(7), st.integer(8)},
    });
  }
  return base;
}

void Journal::store_base(const BaseTree& base) {
  auto& c = db_->conn;
  sqlite::Transaction tx(c);
  c.exec("DELETE FROM base");
  for (const auto& [path, entry] : base.entries()) insert_base_entry(c, entry);
  tx.commit();
}

std::size_t Journal::commit_operation(const BaseChange& change, const BaseTree& after,
                                      const std::optional<Path>& finished_upload) {
  std::vector<Path> uploads;
  if (finished_upload) uploads.push_back(*finished_upload);
  return commit_operations({change}, after, uploads);
}

std::size_t Journal::commit_operations(const std::vector<BaseChange>& changes, const BaseTree& after,
                                       const std::vector<Path>& finished_uploads) {
  auto& c = db_->conn;
  sqlite::Transaction tx(c);
  std::size_t rows = 0;
  // The rows of the changed places go first, so that an entry moved onto a place another left
  // never meets that one's row.
  std::set<Uid> deleted;
  for (const auto& change : changes)
    for (const auto& uid : change.before)
      if (deleted.insert(uid).second) c.prepare("DELETE FROM base WHERE uid = ?1").bind(1, uid.str()).run(), ++rows;
  std::set<Uid> written;
  const auto write = [&](const BaseEntry& e) {
    if (written.insert(e.uid).second) insert_base_entry(c, e), ++rows;
  };
  for (const auto& change : changes)
    for (const auto& root : change.roots)
      for (auto it = after.entries().lower_bound(root); it != after.entries().end() && it->first.within(root); ++it)
        write(it->second);
  // An entry that was in a changed place and is still linked, wherever it went.
  for (const auto& uid : deleted)
    if (const auto* e = after.find(uid)) write(*e);
  for (const auto& path : finished_uploads) c.prepare("DELETE FROM uploads WHERE path = ?1").bind(1, path.str()).run();
  tx.commit();
  return rows;
}

// ---- The remote tree and the feed cursor.

RemoteTree Journal::load_remote() const {
  RemoteTree tree;
  auto st = db_->conn.prepare("SELECT uid, parent, name, kind, version, hash, size FROM remote");
  while (st.step()) {
    std::optional<Uid> parent;
    if (const auto text = st.maybe_text(1)) parent = Uid(*text);
    tree.apply(RemoteItem{.uid = Uid(st.text(0)),
                          .parent = std::move(parent),
                          .name = st.text(2),
                          .kind = static_cast<Kind>(st.integer(3)),
                          .version = st.unsigned_integer(4),
                          .hash = st.text(5),
                          .size = st.unsigned_integer(6)},
               false);
  }
  return tree;
}

std::optional<std::string> Journal::cursor() const {
  return meta(db_->conn, "cursor");
}

void Journal::apply_feed_page(const std::vector<FeedChange>& changes, const std::string& cursor, bool from_scratch) {
  auto& c = db_->conn;
  sqlite::Transaction tx(c);
  if (from_scratch) c.exec("DELETE FROM remote");
  for (const auto& change : changes) {
    if (const auto* removed = std::get_if<Uid>(&change)) {
      c.prepare("DELETE FROM remote WHERE uid = ?1").bind(1, removed->str()).run();
      continue;
    }
    const auto& [item, in_trash] = std::get<FeedItem>(change);
    // The remote tree holds live items only, as RemoteTree::apply does.
    if (in_trash) {
      c.prepare("DELETE FROM remote WHERE uid = ?1").bind(1, item.uid.str()).run();
      continue;
    }
    std::optional<std::string> parent;
    if (item.parent) parent = item.parent->str();
    c.prepare(
         "INSERT OR REPLACE INTO remote (uid, parent, name, kind, version, hash, size) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, item.uid.str())
        .bind(2, parent)
        .bind(3, item.name)
        .bind(4, static_cast<std::int64_t>(item.kind))
        .bind(5, item.version)
        .bind(6, item.hash)
        .bind(7, item.size)
        .run();
  }
  set_meta(c, "cursor", cursor);
  tx.commit();
}

// ---- Pending uploads.

void Journal::put_upload(const PendingUpload& u) {
  auto& c = db_->conn;
  std::optional<std::string> replaces;
  if (u.replaces) replaces = u.replaces->str();
  sqlite::Transaction tx(c);
  c.prepare(
       "INSERT OR REPLACE INTO uploads (path, device, inode, size, mtime_ns, hash, length, replaces, url) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
      .bind(1, u.path.str())
      .bind(2, u.stamp.id.device)
      .bind(3, u.stamp.id.inode)
      .bind(4, u.stamp.size)
      .bind(5, u.stamp.mtime_ns)
      .bind(6, u.hash)
      .bind(7, u.length)
      .bind(8, replaces)
      .bind(9, u.url)
      .run();
  tx.commit();
}

void Journal::drop_upload(const Path& path) {
  db_->conn.prepare("DELETE FROM uploads WHERE path = ?1").bind(1, path.str()).run();
}

std::vector<PendingUpload> Journal::uploads() const {
  auto& c = db_->conn;
  std::vector<PendingUpload> out;
  auto st =
      c.prepare("SELECT path, device, inode, size, mtime_ns, hash, length, replaces, url FROM uploads ORDER BY path");
  while (st.step()) {
    std::optional<Uid> replaces;
    if (const auto text = st.maybe_text(7)) replaces = Uid(*text);
    out.push_back(PendingUpload{
        .path = stored_path(st.text(0), c.file()),
        .stamp =
            LocalStamp{FileId{st.unsigned_integer(1), st.unsigned_integer(2)}, st.unsigned_integer(3), st.integer(4)},
        .hash = st.text(5),
        .length = st.unsigned_integer(6),
        .replaces = std::move(replaces),
        .url = st.text(8),
    });
  }
  return out;
}

// ---- The pass.

PassStatus Journal::status() const {
  return read_pass(db_->conn);
}

void Journal::set_status(const PassStatus& status) {
  auto& c = db_->conn;
  sqlite::Transaction tx(c);
  set_meta(c, "state", std::string(kStateNames[static_cast<std::size_t>(status.state)]));
  set_meta(c, "error", status.state == PassState::error ? std::optional(status.error) : std::nullopt);
  std::optional<std::string> last;
  if (status.last_pass_ms) last = std::to_string(*status.last_pass_ms);
  set_meta(c, "last_pass_ms", last);
  tx.commit();
}

void Journal::set_skipped(const std::vector<Skipped>& skipped) {
  auto& c = db_->conn;
  sqlite::Transaction tx(c);
  c.exec("DELETE FROM skipped");
  for (const auto& s : skipped)
    c.prepare("INSERT INTO skipped (side, path, reason) VALUES (?1, ?2, ?3)")
        .bind(1, static_cast<std::int64_t>(s.side))
        .bind(2, s.path)
        .bind(3, static_cast<std::int64_t>(s.reason))
        .run();
  tx.commit();
}

std::vector<Skipped> Journal::skipped() const {
  std::vector<Skipped> out;
  auto st = db_->conn.prepare("SELECT side, path, reason FROM skipped ORDER BY rowid");
  while (st.step())
    out.push_back(
        Skipped{static_cast<Skipped::Side>(st.integer(0)), st.text(1), static_cast<SkipReason>(st.integer(2))});
  return out;
}

void Journal::add_conflict_copy(const ConflictCopy& copy) {
  db_->conn.prepare("INSERT INTO conflicts (copy, of, at_ms) VALUES (?1, ?2, ?3)")
      .bind(1, copy.copy.str())
      .bind(2, copy.of.str())
      .bind(3, copy.at_ms)
      .run();
}

std::vector<ConflictCopy> Journal::conflict_copies() const {
  auto& c = db_->conn;
  std::vector<ConflictCopy> out;
  auto st = c.prepare("SELECT copy, of, at_ms FROM conflicts ORDER BY rowid");
  while (st.step())
    out.push_back(ConflictCopy{stored_path(st.text(0), c.file()), stored_path(st.text(1), c.file()), st.integer(2)});
  return out;
}

}  // namespace redar::sync
