// Why a local operation refused or failed: typed, so that the engine tells "plan again" from "stop".
#pragma once

#include <stdexcept>
#include <string>

namespace redar::sync::local {

enum class LocalErrorKind {
  world_moved,       // the item is gone or no longer as the plan expected it: plan again
  path_taken,        // a path that must not exist does
  disk_full,         // the file system is out of room (or of the user's quota)
  no_trash,          // the item's file system has no usable trash: nothing was removed
  content_mismatch,  // a download's bytes are not the size or hash the plan named
  io,                // any other failure of a system call
};

const char* to_string(LocalErrorKind kind);

class LocalError : public std::runtime_error {
 public:
  LocalError(LocalErrorKind kind, std::string path, const std::string& what, int error_number = 0);
  LocalErrorKind kind() const { return kind_; }
  // The path relative to the synced folder (or the folder's own path) the failure concerns.
  const std::string& path() const { return path_; }
  // The errno of the failing call, 0 when no call failed.
  int error_number() const { return error_number_; }

 private:
  LocalErrorKind kind_;
  std::string path_;
  int error_number_;
};

// A LocalError for a failed call: ENOSPC and EDQUOT make it disk_full, everything else io.
[[noreturn]] void throw_errno(const std::string& path, const std::string& call, int error_number);

}  // namespace redar::sync::local
