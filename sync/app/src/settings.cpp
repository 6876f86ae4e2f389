/*
 * Turns the sync settings into a JSON file and back. Loading starts from the defaults and overlays
 * each key the file holds, so a file may name only some of them, while a wrong type rejects the
 * whole file. Saving builds the complete text first and swaps it in with a rename, so a reader
 * sees either the old settings or the new ones.
 */
#include "settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace redar::sync::app {

namespace fs = std::filesystem;

namespace {

fs::path home() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw std::runtime_error("HOME is not set");
  return home;
}

[[noreturn]] void fail(const fs::path& file, const std::string& what) {
  throw std::runtime_error(file.string() + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

fs::path settings_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // HOME is read only on the fallback: with XDG_CONFIG_HOME at /tmp/c the result is
  // /tmp/c/nuvora-redar/sync.json, with "c" it lies under ~/.config.
  const fs::path base = config && *config && fs::path(config).is_absolute() ? fs::path(config) : home() / ".config";
  return base / "nuvora-redar" / "sync.json";
}

Settings load_settings(const fs::path& file) {
  Settings settings;
  settings.folder = (home() / "Nuvora Redar").string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return settings;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed or empty text parses to a discarded value, which is not an
  // object and so fails the next check.
  const auto json = nlohmann::json::parse(text.str(), nullptr, false);
  const auto bad = [&] { return std::runtime_error(file.string() + ": not the sync settings"); };
  if (!json.is_object()) throw bad();
  const auto take_string = [&](const char* key, std::string& into) {
    if (!json.contains(key)) return;
    if (!json.at(key).is_string()) throw bad();
    into = json.at(key).get<std::string>();
  };
  take_string("folder", settings.folder);
  take_string("service", settings.service);
  take_string("email", settings.email);
  if (json.contains("enabled")) {
    if (!json.at("enabled").is_boolean()) throw bad();
    settings.enabled = json.at("enabled").get<bool>();
  }
  // Checked after the overlay, so an empty or relative folder from the file is refused too.
  if (!fs::path(settings.folder).is_absolute()) throw bad();
  return settings;
}

void save_settings(const fs::path& file, const Settings& settings) {
  fs::create_directories(file.parent_path());
  const nlohmann::json json{{"folder", settings.folder},
                            {"enabled", settings.enabled},
                            {"service", settings.service},
                            {"email", settings.email}};
  const std::string text = json.dump(2) + "\n";
  std::string temp = file.string() + ".XXXXXX";
  // mkstemp fills in the X's in place, so temp then holds the real name for the unlink and rename
  // below.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail(temp, "cannot create");
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // A short write counts as failure, and the sync precedes the rename so that a crash cannot leave
  // the final name on unwritten data.
  if (!written || ::fsync(fd) != 0) {
    ::close(fd), ::unlink(temp.c_str());
    fail(temp, "cannot write");
  }
  ::close(fd);
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    fail(file, "cannot replace");
  }
}

}  // namespace redar::sync::app
