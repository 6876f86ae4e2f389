// `redar-sync run --once` as a user runs it, against the real reference service over loopback: a
// scratch home (state, data and trash folders), one account signed in with its session in the file
// store, a DriveClient of the same account for making and checking the drive's side, and the checks
// the tests share.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "loopback_relay.hpp"
#include "redar/sync/engine/pass.hpp"
#include "redar/sync/remote/drive_client.hpp"
#include "service_process.hpp"
#include "sync_process.hpp"

namespace redar::sync::engine::testing {

// The origin of a relay in front of the service.
inline std::string front_origin(const redar::testing::LoopbackRelay& front) {
  return "http://127.0.0.1:" + std::to_string(front.port());
}

// A live drive item with its path from the root ("a/b").
struct DriveEntry {
  RemoteItem item;
  std::string path;
};

class RunOnce : public ::testing::Test {
 protected:
  RunOnce();
  ~RunOnce() override;

  std::filesystem::path folder() const { return dir_ / "Sync"; }
  std::filesystem::path trash_files() const { return dir_ / "data" / "Trash" / "files"; }

  // Later runs sync with the service at `origin` (a relay to it): the session is kept for it too.
  void sync_through(const std::string& origin);

  // Starts `redar-sync run --folder <folder> --once` with `extra` flags (and --service and --email
  // on the folder's first run); its output goes to files read by finish().
  pid_t start(const std::vector<std::string>& extra = {}) { return launch(true, extra); }
  // Starts `redar-sync run --folder <folder>` that stays, following both sides.
  pid_t start_following() { return launch(false, {}); }
  Ran finish(pid_t pid);
  Ran run(const std::vector<std::string>& extra = {}) { return finish(start(extra)); }

  // One pass in this process, on the journal and record the command's runs left (the folder ran
  // once before); `hook` hears of each operation right before it runs.
  PassReport pass_here(const std::function<void(const Operation&)>& hook);

  // One run that must succeed, then both sides must hold the same tree, and a second run right after
  // must find nothing to do and change nothing on either side.
  void converge();

  // Every item the feed knows, trashed ones too, by uid; `cursor` gets the feed's last cursor.
  std::map<Uid, remote::ItemRecord> drive_records(std::string* cursor = nullptr);
  // The live items by path.
  std::map<std::string, DriveEntry> drive_tree();
  // The local folder: files as "path" -> SHA-256 hex of the content, folders as "path/" -> "".
  std::map<std::string, std::string> local_tree() const;

  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  ino_t inode(const std::string& rel) const;
  // The stamp a file has now, as an upload of it expects.
  static LocalStamp stamp_of(const std::filesystem::path& file);
  // A file of `content` uploaded to the drive through the client; returns its record.
  remote::ItemRecord upload(const std::optional<Uid>& parent, const std::string& name, const std::string& content);

  redar::testing::ServiceProcess service;
  std::string email = "ada@example.org";
  std::string token;
  std::filesystem::path dir_;
  remote::DriveClient client;

 private:
  pid_t launch(bool once, const std::vector<std::string>& extra);

  std::string origin_;
  bool ran_before_ = false;
};

}  // namespace redar::sync::engine::testing
