/*
 * Decides whether a folder may be synced and for which account, then opens its journal and the
 * folder itself. A first run takes service and email from the caller; later runs take them from
 * the saved record, and arguments that disagree are refused. Opening checks the folder's place
 * first, then opens the journal, and only then sets up the folder or compares it with its recorded
 * identity. Refusals made here are thrown as FolderRefused with a line for the user.
 */
#include "redar/sync/engine/synced_folder.hpp"

#include <cstdlib>
#include <utility>

#include "redar/sync/engine/folder_record.hpp"
#include "redar/sync/session_store.hpp"
#include "redar/sync/state_dir.hpp"

namespace redar::sync::engine {

namespace fs = std::filesystem;

namespace {

// An XDG base directory: the variable's value when absolute, else `fallback` under the home folder.
fs::path xdg_dir(const char* variable, const fs::path& home, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  return home / fallback;
}

// Whether `inner` is `outer` or lies inside it (both canonical).
bool within(const fs::path& inner, const fs::path& outer) {
  // Compares whole path parts, not characters: /a/bc is not within /a/b, though its text starts
  // the same.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last part of a path ending in a separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Resolves symlinks in the part of the path that exists and accepts a rest that does not, so a
// trash folder not made yet can still be compared.
fs::path canonical_form(const fs::path& path) {
  return fs::weakly_canonical(fs::absolute(path)).lexically_normal();
}

}  // namespace

void refuse_own_folders(const fs::path& folder) {
  const fs::path chosen = canonical_form(folder);
  if (chosen == chosen.root_path()) throw FolderRefused(chosen.string() + ": the whole file system cannot be synced");
  const char* home_value = std::getenv("HOME");
  const fs::path home = home_value && *home_value == '/' ? canonical_form(home_value) : fs::path();
  if (!home.empty() && chosen == home)
    throw FolderRefused(chosen.string() + ": the home folder itself cannot be synced; choose a folder inside it");
  const std::pair<fs::path, const char*> own[] = {
      {state_home(), "the sync's own state"},
      {xdg_dir("XDG_CONFIG_HOME", home, ".config") / "nuvora-redar", "the sync's settings"},
      {xdg_dir("XDG_DATA_HOME", home, ".local/share") / "Trash", "the desktop trash"},
  };
  for (const auto& [path, what] : own) {
    const fs::path kept = canonical_form(path);
    // Both directions count: a folder inside the trash is refused, and so is .config itself,
    // because it holds the settings folder.
    if (within(chosen, kept) || within(kept, chosen))
      throw FolderRefused(chosen.string() + (within(chosen, kept) ? " lies inside " : " holds ") + what + " (" +
                          kept.string() + "); choose another folder");
  }
}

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
  // Both emails are compared in the form SessionKey gives them, which is also the form a first run
  // returns for recording.
  if (email && SessionKey::of(identity.service, *email).email != identity.email)
    throw FolderRefused(folder.string() + " is synced for " + identity.email + ", not " + *email);
  return identity;
}

SyncedFolder open_synced(const fs::path& folder, const SyncIdentity& identity) {
  refuse_own_folders(folder);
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
    // Saved only once set_up has returned: if that throws, no record exists and the next run is a
    // first run again.
    save_record(record_path, {identity, recorded});
  }
  auto opened = local::SyncFolder::open(path, recorded);
  if (const auto* problem = std::get_if<local::FolderProblem>(&opened)) {
    const std::string line = path + ": " + local::to_string(*problem) + "; the sync stopped";
    // The journal keeps the error for whoever reads the status later; the time of the last pass is
    // carried over unchanged.
    journal.set_status({PassState::error, line, journal.status().last_pass_ms});
    throw FolderRefused(line);
  }
  return {std::move(journal), std::move(std::get<local::SyncFolder>(opened))};
}

}  // namespace redar::sync::engine
