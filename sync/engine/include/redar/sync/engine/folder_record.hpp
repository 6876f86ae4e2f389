// What `redar-sync run` remembers of a synced folder beside its journal: the service and account it
// is synced with and the folder's identity (device and marker), so that later passes need no flags
// and a folder that vanished or was replaced stops the sync.
#pragma once

#include <filesystem>
#include <optional>

#include "redar/sync/journal.hpp"
#include "redar/sync/local/folder.hpp"

namespace redar::sync::engine {

struct FolderRecord {
  SyncIdentity identity;
  local::FolderIdentity folder;
  bool operator==(const FolderRecord&) const = default;
};

// The record kept for the journal at `journal`: a file beside it.
std::filesystem::path record_file(const std::filesystem::path& journal);

// nullopt when there is none; throws std::runtime_error when it cannot be read.
std::optional<FolderRecord> load_record(const std::filesystem::path& file);
// Written to a new file (mode 0600), synced and renamed over the old one.
void save_record(const std::filesystem::path& file, const FolderRecord& record);

}  // namespace redar::sync::engine
