#include "redar/sync/engine/synced_folder.hpp"

#include "redar/sync/engine/folder_record.hpp"
#include "redar/sync/session_store.hpp"
#include "redar/sync/state_dir.hpp"

namespace redar::sync::engine {

namespace fs = std::filesystem;

SyncIdentity identity_for(const fs::path& folder, const std::optional<std::string>& service,
                          const std::optional<std::string>& email) {
  const auto record = load_record(record_file(journal_file(folder)));
  if (!record) {
    if (!service || !email) throw FolderRefused("the first run of " + folder.string() + " needs --service and --email");
    return {*service, SessionKey::of(*service, *email).email};
  }
  const auto& identity = record->identity;
  if (service && *service != identity.service)
    throw FolderRefused(folder.string() + " is synced with " + identity.service + ", not " + *service);
  if (email && SessionKey::of(identity.service, *email).email != identity.email)
    throw FolderRefused(folder.string() + " is synced for " + identity.email + ", not " + *email);
  return identity;
}

SyncedFolder open_synced(const fs::path& folder, const SyncIdentity& identity) {
  const fs::path journal_path = journal_file(folder);
  const fs::path record_path = record_file(journal_path);
  const auto record = load_record(record_path);
  make_private_dir(journal_path.parent_path());
  Journal journal = Journal::open(journal_path, identity);
  const std::string path = fs::absolute(folder).lexically_normal().string();
  local::FolderIdentity recorded;
  if (record) {
    recorded = record->folder;
  } else {
    recorded = local::SyncFolder::set_up(path);
    save_record(record_path, {identity, recorded});
  }
  auto opened = local::SyncFolder::open(path, recorded);
  if (const auto* problem = std::get_if<local::FolderProblem>(&opened)) {
    const std::string line = path + ": " + local::to_string(*problem) + "; the sync stopped";
    journal.set_status({PassState::error, line, journal.status().last_pass_ms});
    throw FolderRefused(line);
  }
  return {std::move(journal), std::move(std::get<local::SyncFolder>(opened))};
}

}  // namespace redar::sync::engine
