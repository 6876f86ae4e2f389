// Where redar-sync keeps its state: $XDG_STATE_HOME/nuvora-redar (by default
// ~/.local/state/nuvora-redar), readable by its user only.
#pragma once

#include <filesystem>

namespace redar::sync {

// $XDG_STATE_HOME/nuvora-redar, or ~/.local/state/nuvora-redar when XDG_STATE_HOME is unset, empty
// or not absolute (as the base directory specification says). Throws std::runtime_error when
// neither it nor HOME is set.
std::filesystem::path state_home();

// Creates `dir` and the folders above it that are missing, each new one with mode 0700, and makes
// `dir` itself 0700. Throws std::runtime_error on failure.
void make_private_dir(const std::filesystem::path& dir);

// The journal of a synced folder: in state_home()/sync, named after the folder's real path (the
// folder's own name for people, and a digest of the whole path so that no two folders share one).
// A folder that does not exist is named by its absolute path.
std::filesystem::path journal_file(const std::filesystem::path& folder);

}  // namespace redar::sync
