// The synced folder itself: set up once (its marker file written), then opened and checked at the
// start of every pass, so that a folder that vanished, or another one in its place, stops the sync
// instead of reading as "everything was deleted".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace redar::sync::local {

// The marker file in the folder's root; its content is the folder's random id.
inline constexpr const char* kMarkerName = ".redar-sync";

// What the engine records of the folder when sync is set up, and checks on every open.
struct FolderIdentity {
  std::uint64_t device = 0;  // st_dev of the folder
  std::string marker_id;     // the marker's content
  bool operator==(const FolderIdentity&) const = default;
};

enum class FolderProblem {
  missing,            // nothing at the folder's path
  not_a_folder,       // something else (a file, a symlink) is there
  other_file_system,  // a folder on another device than recorded (e.g. an unmounted disk's mount point)
  marker_missing,     // a folder without the marker: not the folder that was synced
  other_marker,       // a marker with another id: another synced folder
};

const char* to_string(FolderProblem problem);

class SyncFolder {
 public:
  // Writes the marker (or keeps the one already there) and returns what to record. Throws
  // LocalError when the path is not a folder or the marker cannot be written durably.
  static FolderIdentity set_up(const std::string& path);

  // Opens the folder and checks it against what was recorded.
  static std::variant<SyncFolder, FolderProblem> open(const std::string& path, const FolderIdentity& recorded);

  // Checks again, through the path, that the folder is still there, the same one, with its marker.
  std::optional<FolderProblem> recheck() const;

  SyncFolder(SyncFolder&& other) noexcept;
  SyncFolder& operator=(SyncFolder&& other) noexcept;
  SyncFolder(const SyncFolder&) = delete;
  SyncFolder& operator=(const SyncFolder&) = delete;
  ~SyncFolder();

  // An O_DIRECTORY descriptor of the folder, valid as long as this object.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const FolderIdentity& identity() const { return identity_; }

 private:
  SyncFolder(std::string path, FolderIdentity identity, int fd);

  std::string path_;
  FolderIdentity identity_;
  int fd_ = -1;
};

}  // namespace redar::sync::local
