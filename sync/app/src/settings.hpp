// The desktop sync service's settings: $XDG_CONFIG_HOME/nuvora-redar/sync.json, with the folder,
// whether sync is on, and the service and e-mail of the session it was handed (never the token,
// which is in the session store).
#pragma once

#include <filesystem>
#include <string>

namespace redar::sync::app {

struct Settings {
  std::string folder;  // absolute; by default $HOME/Nuvora Redar
  bool enabled = true;
  std::string service;  // "" until a session is handed over
  std::string email;
  bool operator==(const Settings&) const = default;
};

// $XDG_CONFIG_HOME/nuvora-redar/sync.json (~/.config when unset, empty or not absolute).
std::filesystem::path settings_file();

// The file's settings, each one missing (or no file) at its default. Throws std::runtime_error for
// a file that is not such settings.
Settings load_settings(const std::filesystem::path& file);
// Written to a new file beside it, synced and renamed over it.
void save_settings(const std::filesystem::path& file, const Settings& settings);

}  // namespace redar::sync::app
