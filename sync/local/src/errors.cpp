/*
 * Turns error kinds into fixed names and failed system calls into LocalError, with the kind chosen
 * from the errno.
 */
#include "redar/sync/local/errors.hpp"

#include <cerrno>
#include <cstring>

namespace redar::sync::local {

const char* to_string(LocalErrorKind kind) {
  switch (kind) {
    case LocalErrorKind::world_moved:
      return "world_moved";
    case LocalErrorKind::path_taken:
      return "path_taken";
    case LocalErrorKind::disk_full:
      return "disk_full";
    case LocalErrorKind::no_trash:
      return "no_trash";
    case LocalErrorKind::content_mismatch:
      return "content_mismatch";
    case LocalErrorKind::io:
      return "io";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind lacks a case.
  return "unknown";
}

LocalError::LocalError(LocalErrorKind kind, std::string path, const std::string& what, int error_number)
    : std::runtime_error(what), kind_(kind), path_(std::move(path)), error_number_(error_number) {}

void throw_errno(const std::string& path, const std::string& call, int error_number) {
  const bool full = error_number == ENOSPC || error_number == EDQUOT;
  // An empty path is shown as "." in the message only; the error itself keeps it empty. ENOSPC
  // from "write" on "a/b" begins "disk full: write a/b: ".
  const std::string what =
      (full ? "disk full: " : "") + call + " " + (path.empty() ? "." : path) + ": " + std::strerror(error_number);
  throw LocalError(full ? LocalErrorKind::disk_full : LocalErrorKind::io, path, what, error_number);
}

}  // namespace redar::sync::local
