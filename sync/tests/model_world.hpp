// Both sides in memory, for the planner's tests: a model file system with a desktop trash, a model
// drive with its trash, and the base a journal would keep. Operations run against it with every
// precondition checked, as an executor would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "redar/sync/operations.hpp"
#include "redar/sync/planner.hpp"

namespace redar::sync::testing {

struct ModelLocal {
  LocalKind kind = LocalKind::file;
  FileId id;
  std::string content;  // the model's content hash
  std::int64_t mtime = 0;
};

struct ModelItem {
  std::optional<Uid> parent;
  std::string name;
  Kind kind = Kind::file;
  std::uint64_t version = 1;
  std::string content;
  bool in_trash = false;
};

class World {
 public:
  // ---- Setting up: items both sides hold and the base links.
  void synced_folder(const std::string& path);
  void synced_file(const std::string& path, const std::string& content);

  // ---- Changes on the local side (the user's: a removal is an unlink here).
  void local_write(const std::string& path, const std::string& content);    // new or edited in place
  void local_replace(const std::string& path, const std::string& content);  // a new file renamed over it
  void local_touch(const std::string& path);                                // mtime only
  void local_mkdir(const std::string& path);
  void local_move(const std::string& from, const std::string& to);
  void local_remove(const std::string& path);
  void local_special(const std::string& path, LocalKind kind);

  // ---- Changes on the drive (by another device).
  void remote_write(const std::string& path, const std::string& content);  // new or edited
  void remote_mkdir(const std::string& path);
  void remote_move(const std::string& from, const std::string& to);
  void remote_trash(const std::string& path);
  void remote_rename_raw(const std::string& path, const std::string& raw_name);  // any name at all
  void remote_bump(const std::string& path);  // a new version with nothing the sync sees (a favourite)

  // ---- What the planner sees.
  LocalTree scan() const;
  RemoteTree feed() const;
  Plan plan(const PlanOptions& options) const { return sync::plan(base, scan(), feed(), options); }

  // Runs operation `index` of a plan; an error message when a precondition fails or the base would
  // break. `created` and `versions` carry what earlier operations of the same plan left.
  std::optional<std::string> run(const Plan& plan, std::size_t index);
  void start_plan() { created_.clear(), versions_.clear(); }

  // ---- Looking at it.
  std::optional<Uid> uid_at(const std::string& path) const;
  std::string remote_path(const Uid& uid) const;
  std::map<std::string, std::string> local_files() const;   // path -> content ("/" for folders)
  std::map<std::string, std::string> remote_files() const;  // path -> content ("/" for folders)

  std::map<Path, ModelLocal> fs;
  std::vector<std::string> desktop_trash;  // contents
  std::map<Uid, ModelItem> drive;
  std::vector<std::string> drive_trash;  // contents
  BaseTree base;
  std::vector<std::string> uploads, downloads;  // contents sent each way
  std::int64_t clock = 1000;

 private:
  FileId fresh_id() { return FileId{1, next_inode_++}; }
  Uid fresh_uid() { return Uid("u" + std::to_string(next_uid_++)); }
  std::optional<Uid> remote_folder(const Path& path) const;  // nullopt: the root
  std::optional<std::string> check(const LocalExpectation& expect) const;
  std::optional<std::string> resolve(const RemoteParent& parent, std::optional<Uid>& out) const;
  std::optional<std::string> name_free(const std::optional<Uid>& parent, const std::string& name,
                                       const std::optional<Uid>& self) const;
  std::optional<std::string> version_ok(const Uid& uid, std::uint64_t version,
                                        const std::optional<std::size_t>& version_of) const;
  void trash_remote_subtree(const Uid& uid);
  void move_local_subtree(const Path& from, const Path& to);

  std::uint64_t next_inode_ = 100;
  std::uint64_t next_uid_ = 1;
  std::vector<std::optional<Uid>> created_;
  std::map<std::size_t, std::uint64_t> versions_;
};

}  // namespace redar::sync::testing
