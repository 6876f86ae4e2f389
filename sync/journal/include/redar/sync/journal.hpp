// The sync engine's state for one synced folder, kept in one SQLite database: the synced base, the
// remote tree with the feed cursor that produced it, pending resumable uploads, and the pass state
// that `redar-sync status` reports. Every write is one transaction, so a process killed at any
// instant leaves each write either wholly done or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "redar/sync/base_change.hpp"
#include "redar/sync/operations.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync {

// The service and account a folder is synced with.
struct SyncIdentity {
  std::string service;  // origin: scheme://host[:port]
  std::string email;
  bool operator==(const SyncIdentity&) const = default;
};

enum class PassState { idle, syncing, offline, held, error };

struct PassStatus {
  PassState state = PassState::idle;
  std::string error;                         // with PassState::error: what stopped the pass
  std::optional<std::int64_t> last_pass_ms;  // when the last pass ended (Unix time, milliseconds)
  bool operator==(const PassStatus&) const = default;
};

// "idle", "syncing", "offline", "held" or "error: <text>".
std::string status_line(const PassStatus& status);

// One change of the feed: an item's whole record (with whether it is in the drive's trash), or the
// uid of an item deleted for good.
struct FeedItem {
  RemoteItem item;
  bool in_trash = false;
};
using FeedChange = std::variant<FeedItem, Uid>;

// A resumable upload begun for a planned operation: where the service keeps it and what it sends,
// so that a restart resumes it only while the local file is still the one it began with.
struct PendingUpload {
  Path path;                    // the local file it sends
  LocalStamp stamp;             // that file as it was when the upload began
  std::string hash;             // the SHA-256 hex of what it sends
  std::uint64_t length = 0;     // the declared length
  std::optional<Uid> replaces;  // the item whose content it replaces; nullopt: a new file
  std::string url;              // the upload's URL
  bool operator==(const PendingUpload&) const = default;
};

struct ConflictCopy {
  Path copy;               // the local version's new name
  Path of;                 // the file whose drive version kept the name
  std::int64_t at_ms = 0;  // when it was made (Unix time, milliseconds)
  bool operator==(const ConflictCopy&) const = default;
};

// Opening a journal kept for another service or account, or one this version cannot read.
class JournalMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The journal is open in another process: one engine per folder at a time.
class JournalBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A journal that cannot be read or written (SQLite's error, with the file's name).
class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Journal {
 public:
  // Opens the journal at `file`, creating it (mode 0600) when it does not exist yet. A journal of
  // another service or account throws JournalMismatch; one another Journal holds open (in this
  // process or another) throws JournalBusy. The folder that holds `file` must exist.
  static Journal open(const std::filesystem::path& file, const SyncIdentity& identity);
  // Only reads the pass state of an existing journal, also while an engine holds it open; nullopt
  // when there is none at `file`.
  static std::optional<PassStatus> read_status(const std::filesystem::path& file);

  Journal(Journal&&) noexcept;
  Journal& operator=(Journal&&) noexcept;
  ~Journal();

  const SyncIdentity& identity() const { return identity_; }

  // ---- The synced base.
  BaseTree load_base() const;
  // Replaces the whole stored base (the first pass, or a base rebuilt from nothing).
  void store_base(const BaseTree& base);
  // Stores what one operation changed: `change` captured before `record_outcome`, `after` the base
  // it left. A finished upload's pending row goes in the same transaction. Returns how many rows of
  // the base it deleted and wrote.
  std::size_t commit_operation(const BaseChange& change, const BaseTree& after,
                               const std::optional<Path>& finished_upload = std::nullopt);
  // The same for several operations that ended together, in one transaction: `changes` captured
  // one after the other as their outcomes were recorded, `after` the base they left together.
  std::size_t commit_operations(const std::vector<BaseChange>& changes, const BaseTree& after,
                                const std::vector<Path>& finished_uploads);

  // ---- The remote tree and the feed cursor.
  RemoteTree load_remote() const;
  std::optional<std::string> cursor() const;
  // Applies one page of the feed and keeps its cursor, in one transaction. `from_scratch`: the page
  // is the first of a feed read from no cursor, so the stored tree is dropped first.
  void apply_feed_page(const std::vector<FeedChange>& changes, const std::string& cursor, bool from_scratch = false);

  // ---- Pending resumable uploads, one per local path.
  void put_upload(const PendingUpload& upload);
  void drop_upload(const Path& path);
  std::vector<PendingUpload> uploads() const;

  // ---- The pass, for `status` and the app's panel.
  PassStatus status() const;
  void set_status(const PassStatus& status);
  // The names the last pass skipped (replacing those of the pass before).
  void set_skipped(const std::vector<Skipped>& skipped);
  std::vector<Skipped> skipped() const;
  void add_conflict_copy(const ConflictCopy& copy);
  std::vector<ConflictCopy> conflict_copies() const;

 private:
  struct Db;
  Journal(std::unique_ptr<Db> db, SyncIdentity identity);

  std::unique_ptr<Db> db_;
  SyncIdentity identity_;
};

}  // namespace redar::sync
