// A folder opened for syncing, as every way of running the engine opens it: the service and account
// it is synced with (its record's, or the ones given on its first sync), its journal (whose lock
// keeps one engine per folder) and the folder itself, checked against what was recorded.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "redar/sync/journal.hpp"
#include "redar/sync/local/folder.hpp"

namespace redar::sync::engine {

// The folder cannot be synced as asked; the message is one line for the user.
class FolderRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The identity `folder` is synced with: its record's, which `service` and `email` must match when
// given (FolderRefused: synced for another service or account), or theirs on a first sync
// (FolderRefused when either is missing).
SyncIdentity identity_for(const std::filesystem::path& folder, const std::optional<std::string>& service,
                          const std::optional<std::string>& email);

// Throws FolderRefused when `folder` may not be synced: the root, the home folder itself, or a folder
// that is, holds or lies inside what the sync keeps for itself ($XDG_STATE_HOME/nuvora-redar with the
// journals and the session files, $XDG_CONFIG_HOME/nuvora-redar with the settings) or the desktop
// trash ($XDG_DATA_HOME/Trash). Syncing any of those would upload the session and wake the watcher
// with every journal write. Compared on weakly canonical paths.
void refuse_own_folders(const std::filesystem::path& folder);

struct SyncedFolder {
  Journal journal;
  local::SyncFolder folder;
};

// Opens the journal (JournalBusy while another engine holds it) and the folder, setting the folder
// up on its first sync. A folder that refuse_own_folders refuses is FolderRefused before anything is
// opened; one that vanished or was replaced is FolderRefused, with the journal's state set to that
// error.
SyncedFolder open_synced(const std::filesystem::path& folder, const SyncIdentity& identity);

}  // namespace redar::sync::engine
