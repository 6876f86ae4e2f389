/*
 * Builds a scratch home with a signed-in account, runs the sync command there and reads both sides
 * back. launch() starts the process and finish() collects its end, while pass_here() runs a pass
 * inside the test process on the same journal and record. The drive's tree is rebuilt from the
 * change feed and the local one from disk, both keyed by path, so that converge() can compare them
 * directly. The constructor's environment and session have to be in place before any run.
 */
#include "run_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "digests.hpp"
#include "redar/sync/engine/folder_record.hpp"
#include "redar/sync/journal.hpp"
#include "redar/sync/session_store.hpp"
#include "redar/sync/state_dir.hpp"

namespace redar::sync::engine::testing {

namespace fs = std::filesystem;

namespace {

remote::ClientOptions options_of(const std::string& origin) {
  remote::ClientOptions options;
  options.origin = origin;
  return options;
}

}  // namespace

// Members are built in declaration order, and service stands before client, so its origin is known
// here.
RunOnce::RunOnce() : client(options_of(service.origin())) {
  std::string pattern = (fs::temp_directory_path() / "redar-sync-run-XXXXXX").string();
  // mkdtemp replaces the six X's inside the string itself, so pattern holds the real name
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  for (const char* sub : {"Sync", "state", "data", "runtime", "home"}) fs::create_directory(dir_ / sub);
  // This process names the same journal and session file as the command it runs.
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  // The token comes before sync_through(), which saves it in the session file.
  token = service.add_user(email);
  client.set_token(token);
  make_private_dir(state_home());
  sync_through(service.origin());
}

void RunOnce::sync_through(const std::string& origin) {
  origin_ = origin;
  // The origin is part of the session's key, so a relay needs an entry of its own even though the
  // token is the same.
  file_session_store(default_session_file())->save(SessionKey::of(origin, email), token);
}

RunOnce::~RunOnce() {
  // With the error code, a removal that fails does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

pid_t RunOnce::launch(bool once, const std::vector<std::string>& extra) {
  std::vector<std::string> args{REDAR_SYNC_BINARY, "run", "--folder", folder().string()};
  if (once) args.push_back("--once");
  // Later runs leave these flags out and rely on the folder's record, so sync_through() has to
  // come before the first launch for its origin to be passed.
  if (!ran_before_) args.insert(args.end(), {"--service", origin_, "--email", email});
  ran_before_ = true;
  args.insert(args.end(), extra.begin(), extra.end());
  return spawn_in_home(std::move(args), dir_);
}

Ran RunOnce::finish(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ended_in_home(status, dir_);
}

PassReport RunOnce::pass_here(const std::function<void(const Operation&)>& hook) {
  const auto journal_path = journal_file(folder());
  const auto record = load_record(record_file(journal_path));
  auto journal = Journal::open(journal_path, record->identity);
  auto opened = local::SyncFolder::open(folder().string(), record->folder);
  remote::ClientOptions options;
  // The service comes from the record, not from origin_, so this pass talks to the same address as
  // the runs that left the record.
  options.origin = record->identity.service;
  remote::DriveClient engine_client(options, token);
  PassOptions pass_options;
  pass_options.before_operation = hook;
  return run_pass(journal, engine_client, std::get<local::SyncFolder>(opened), pass_options);
}

void RunOnce::converge() {
  const auto first = run();
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");

  // Both sides hold the same tree: every folder and file by path, with the same content.
  std::map<std::string, std::string> drive;
  // The slash matches the folder keys of local_tree(), so a file on one side and a folder of the
  // same name on the other do not compare equal.
  for (const auto& [path, entry] : drive_tree())
    drive[entry.item.kind == Kind::folder ? path + "/" : path] = entry.item.hash;
  EXPECT_EQ(local_tree(), drive);

  std::string cursor;
  // Marks the feed's end before the second run, so that anything this run writes to the drive
  // shows up after the cursor.
  drive_records(&cursor);
  std::map<std::string, ino_t> inodes;
  // A file replaced by an identical copy would pass a comparison of contents, but its inode would
  // differ.
  for (const auto& [path, hash] : local_tree()) inodes[path] = inode(path);
  const auto again = run();
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "in sync (0 operations)\n");
  // Nothing changed on the drive (its feed has nothing after the cursor) nor in the folder.
  const auto answer = client.changes(cursor);
  ASSERT_TRUE(std::holds_alternative<remote::ChangePage>(answer));
  EXPECT_TRUE(std::get<remote::ChangePage>(answer).changes.empty());
  std::map<std::string, ino_t> inodes_after;
  for (const auto& [path, hash] : local_tree()) inodes_after[path] = inode(path);
  EXPECT_EQ(inodes_after, inodes);
  EXPECT_EQ(status_line(*Journal::read_status(journal_file(folder()))), "idle");
}

// Replays the feed page by page, starting without a cursor. A later change of a uid replaces its
// earlier record and a removal drops it, so the map ends with the latest state.
std::map<Uid, remote::ItemRecord> RunOnce::drive_records(std::string* cursor) {
  std::map<Uid, remote::ItemRecord> records;
  std::optional<std::string> at;
  for (;;) {
    const auto answer = client.changes(at);
    const auto& page = std::get<remote::ChangePage>(answer);
    for (const auto& change : page.changes) {
      if (change.item) records.insert_or_assign(change.item->item.uid, *change.item);
      if (change.removed) records.erase(*change.removed);
    }
    at = page.cursor;
    if (!page.has_more) break;
  }
  if (cursor) *cursor = *at;
  return records;
}

std::map<std::string, DriveEntry> RunOnce::drive_tree() {
  const auto records = drive_records();
  std::map<std::string, DriveEntry> tree;
  for (const auto& [uid, record] : records) {
    if (record.in_trash) continue;
    std::string path = record.item.name;
    bool live = true;
    // Climbs to the root, putting each folder's name in front: "c" in "b" in "a" becomes "b/c",
    // then "a/b/c". An item below a trashed or unknown folder is not live, even when its own
    // record is not in the trash.
    for (auto parent = record.item.parent; parent && live;) {
      const auto found = records.find(*parent);
      live = found != records.end() && !found->second.in_trash;
      if (live) path = found->second.item.name + "/" + path, parent = found->second.item.parent;
    }
    if (live) tree.emplace(path, DriveEntry{record.item, path});
  }
  return tree;
}

std::map<std::string, std::string> RunOnce::local_tree() const {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(folder()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), folder()).string();
    // rel is the path from the synced folder, so only an entry of this name at the top is left
    // out.
    if (rel == ".redar-sync") continue;
    if (it->is_directory())
      tree[rel + "/"] = "";
    else
      tree[rel] = redar::testing::sha256_hex(read_whole(it->path()));
  }
  return tree;
}

void RunOnce::write(const std::string& rel, const std::string& content) const {
  fs::create_directories((folder() / rel).parent_path());
  std::ofstream(folder() / rel, std::ios::binary | std::ios::trunc) << content;
}

std::string RunOnce::read(const std::string& rel) const {
  return read_whole(folder() / rel);
}

ino_t RunOnce::inode(const std::string& rel) const {
  struct stat st {};
  // lstat looks at a symlink itself, not its target. A missing path gives 0 instead of failing the
  // test.
  if (::lstat((folder() / rel).c_str(), &st) != 0) return 0;
  return st.st_ino;
}

LocalStamp RunOnce::stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + file.string());
  // The time is in nanoseconds, widened before multiplying: 2 s and 5 ns give 2000000005.
  return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

remote::ItemRecord RunOnce::upload(const std::optional<Uid>& parent, const std::string& name,
                                   const std::string& content) {
  // Lies outside the synced folder, so the local side never sees it. Each upload overwrites the
  // same file.
  const fs::path file = dir_ / "home" / "upload";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  remote::UploadSource source;
  source.file = file;
  // The stream above closed at the end of its statement, so the stamp sees the full size.
  source.expected = stamp_of(file);
  return client.upload_new(source, parent, Name::of(name)).record;
}

}  // namespace redar::sync::engine::testing
