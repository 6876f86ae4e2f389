// The three trees the planner compares: the account as the change feed leaves it (remote), the
// folder as the scanner found it (local), and what both last agreed on (the synced base).
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "redar/sync/names.hpp"

namespace redar::sync {

enum class Kind { folder, file };

// An item's uid on the drive; never empty.
class Uid {
 public:
  explicit Uid(std::string value);
  const std::string& str() const { return value_; }
  auto operator<=>(const Uid&) const = default;

 private:
  std::string value_;
};

// A local file's identity: it survives renames and moves within the folder's file system.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// What the scanner saw of a local entry: identity, size and modification time (size and mtime are 0
// for folders).
struct LocalStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  auto operator<=>(const LocalStamp&) const = default;
};

// ---- Remote ----

struct RemoteItem {
  Uid uid;
  std::optional<Uid> parent;  // nullopt: at the root
  std::string name;           // as the drive holds it: maybe a name no local file system can hold
  Kind kind = Kind::file;
  std::uint64_t version = 0;
  std::string hash;  // SHA-256 hex of a file's content; empty for a folder
  std::uint64_t size = 0;
};

// The account's live items by uid. Items in the drive's trash are not part of it; an item whose
// parent is not in it is unreachable and ignored by the planner.
class RemoteTree {
 public:
  // A change of the feed: the item's whole record.
  void apply(RemoteItem item, bool in_trash);
  // A change of the feed: the item was deleted for good.
  void remove(const Uid& uid) { items_.erase(uid); }

  const RemoteItem* find(const Uid& uid) const;
  const std::map<Uid, RemoteItem>& items() const { return items_; }

 private:
  std::map<Uid, RemoteItem> items_;
};

// ---- Local ----

enum class LocalKind { folder, file, symlink, special };

struct LocalEntry {
  Path path;
  LocalKind kind = LocalKind::file;
  LocalStamp stamp;
  // The content's SHA-256 hex: filled by the scanner when the stamp moved since the base, else unknown.
  std::optional<std::string> hash;
};

// The folder's entries by path. Every entry's parent is a folder entry of the tree (or the root).
class LocalTree {
 public:
  // Throws std::invalid_argument for the root, a duplicate path or a missing parent folder.
  void add(LocalEntry entry);
  const LocalEntry* find(const Path& path) const;
  const std::map<Path, LocalEntry>& entries() const { return entries_; }

  // The scanner found the folder but not its marker file: not the folder that was synced.
  bool marker_missing = false;

 private:
  std::map<Path, LocalEntry> entries_;
};

// ---- Synced base ----

// One item both sides agreed on: linked to its uid and its local identity at once.
struct BaseEntry {
  Uid uid;
  Path path;
  Kind kind = Kind::file;
  std::string hash;                  // the agreed content (files)
  std::uint64_t remote_version = 0;  // the drive's version when they agreed
  LocalStamp local;                  // the local entry as it was then
};

// The synced tree: each entry's path is unique, its parent is an entry too (or the root), and no two
// entries share a uid or a local identity. Every change keeps these true or throws std::logic_error.
class BaseTree {
 public:
  // Adds or replaces the link: an entry with the same uid or the same local identity, or else the
  // entry of `replaces`, is replaced (with its own entries below it carried to the new path).
  void link(BaseEntry entry, const std::optional<Uid>& replaces = std::nullopt);
  // Removes the entry at `path` and everything below it.
  void unlink_subtree(const Path& path);
  // Moves the entry of `uid` (and everything below it) to `to`.
  void move(const Uid& uid, const Path& to);

  const BaseEntry* find(const Path& path) const;
  const BaseEntry* find(const Uid& uid) const;
  const BaseEntry* find(const FileId& id) const;
  const std::map<Path, BaseEntry>& entries() const { return entries_; }
  std::size_t file_count() const;

 private:
  void index(const BaseEntry& entry);
  void unindex(const BaseEntry& entry);
  void check_slot(const Path& path, const Uid& uid) const;

  std::map<Path, BaseEntry> entries_;
  std::map<Uid, Path> by_uid_;
  std::map<FileId, Path> by_id_;
};

}  // namespace redar::sync
