// `redar-sync run --once`: the folder's record, the session and the journal, then one pass.
#include <filesystem>
#include <ostream>

#include "commands.hpp"
#include "redar/sync/engine/folder_record.hpp"
#include "redar/sync/engine/pass.hpp"
#include "redar/sync/journal.hpp"
#include "redar/sync/local/folder.hpp"
#include "redar/sync/session_store.hpp"
#include "redar/sync/state_dir.hpp"

namespace redar::sync::cli {

namespace {

namespace fs = std::filesystem;

class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service and account of the folder: its record's, or the flags' the first time.
SyncIdentity identity_of(const RunOptions& options, const std::optional<engine::FolderRecord>& record) {
  if (!record) {
    if (!options.service || !options.email)
      throw Refused("the first run of " + options.folder.string() + " needs --service and --email");
    return {*options.service, SessionKey::of(*options.service, *options.email).email};
  }
  const auto& identity = record->identity;
  if (options.service && *options.service != identity.service)
    throw Refused(options.folder.string() + " is synced with " + identity.service + ", not " + *options.service);
  if (options.email && SessionKey::of(identity.service, *options.email).email != identity.email)
    throw Refused(options.folder.string() + " is synced for " + identity.email + ", not " + *options.email);
  return identity;
}

local::SyncFolder open_folder(const std::string& path, const fs::path& record_path, const SyncIdentity& identity,
                              const std::optional<engine::FolderRecord>& record) {
  local::FolderIdentity recorded;
  if (record) {
    recorded = record->folder;
  } else {
    recorded = local::SyncFolder::set_up(path);
    engine::save_record(record_path, {identity, recorded});
  }
  auto opened = local::SyncFolder::open(path, recorded);
  if (const auto* problem = std::get_if<local::FolderProblem>(&opened))
    throw Refused(path + ": " + local::to_string(*problem) + "; the sync stopped");
  return std::move(std::get<local::SyncFolder>(opened));
}

}  // namespace

int run(const RunOptions& options, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (!fs::is_directory(options.folder, ec)) {
    err << "redar-sync: " << options.folder.string() << " is not a folder\n";
    return 1;
  }
  if (!options.once) {
    // Following both sides between passes (inotify and the feed's wait) is not part of this build.
    err << "redar-sync: run without --once is not available yet\n";
    return 1;
  }
  try {
    const fs::path journal_path = journal_file(options.folder);
    const fs::path record_path = engine::record_file(journal_path);
    const auto record = engine::load_record(record_path);
    const SyncIdentity identity = identity_of(options, record);
    const auto token = open_session_store()->load(SessionKey::of(identity.service, identity.email));
    if (!token)
      throw Refused("no session for " + identity.email + " at " + identity.service +
                    ": run redar-sync login --service " + identity.service + " --email " + identity.email);
    make_private_dir(journal_path.parent_path());
    Journal journal = Journal::open(journal_path, identity);
    const std::string path = fs::absolute(options.folder).lexically_normal().string();
    std::optional<local::SyncFolder> folder;
    try {
      folder.emplace(open_folder(path, record_path, identity, record));
    } catch (const Refused& e) {
      journal.set_status({PassState::error, e.what(), std::nullopt});
      throw;
    }
    remote::ClientOptions client_options;
    client_options.origin = identity.service;
    remote::DriveClient client(client_options, *token);
    engine::PassOptions pass_options;
    pass_options.allow_mass_removal = options.allow_mass_removal;
    const auto report = engine::run_pass(journal, client, *folder, pass_options);
    if (report.status.state != PassState::idle) {
      err << "redar-sync: " << report.line << "\n";
      return 1;
    }
    out << "in sync (" << report.operations << (report.operations == 1 ? " operation" : " operations") << ")\n";
    return 0;
  } catch (const JournalBusy&) {
    err << "redar-sync: another redar-sync is syncing " << options.folder.string() << "\n";
  } catch (const std::exception& e) {
    err << "redar-sync: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace redar::sync::cli
