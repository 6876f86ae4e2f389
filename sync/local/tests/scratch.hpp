// Test helpers: a scratch folder on the real file system, set up for sync, and a small tmpfs.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "redar/sync/local/errors.hpp"
#include "redar/sync/local/folder.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync::local::testing {

// The process's own scratch area (HOME and XDG_DATA_HOME point inside it), made by the test main.
const std::filesystem::path& scratch_root();
// Whether the test main could give the process a mount namespace of its own (for tmpfs mounts).
bool can_mount();

class Scratch {
 public:
  // A fresh folder below scratch_root(), or, with a size, a tmpfs of that many bytes mounted on it
  // (check mounted() first: mounting needs root).
  explicit Scratch(std::optional<std::size_t> tmpfs_bytes = std::nullopt);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path at(const std::string& rel) const { return dir_ / rel; }

  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  void make_folder(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  struct stat lstat(const std::string& rel) const;
  // The stamp the scanner records for the entry.
  LocalStamp stamp(const std::string& rel) const;
  // Names in the folder `rel` starting with ".redar-sync-".
  std::size_t temporaries(const std::string& rel = "") const;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// How `act` refused: the kind of the LocalError it threw (its message in `what`), nullopt when it
// went through.
std::optional<LocalErrorKind> refusal_of(const std::function<void()>& act, std::string* what = nullptr);

// Runs `scenario` for each seed: REDAR_SEED=<n> replays that one, REDAR_SEEDS=<n> runs that many
// (from REDAR_SEED, or from 1; `seeds` by default). Stops at the first failing seed and names it.
void for_each_seed(std::uint64_t seeds, const std::function<void(std::uint64_t seed)>& scenario);

// The base as if every folder and file of the tree had just been synced.
BaseTree synced_base(const LocalTree& tree);

// A scratch folder set up for sync and opened.
struct SyncedScratch {
  explicit SyncedScratch(std::optional<std::size_t> tmpfs_bytes = std::nullopt);
  Scratch scratch;
  std::optional<SyncFolder> folder;  // empty when a tmpfs was asked for and could not be mounted
};

}  // namespace redar::sync::local::testing
