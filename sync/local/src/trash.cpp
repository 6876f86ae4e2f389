// The desktop's trash, through GIO: g_file_trash moves the item into the freedesktop trash of its
// own file system (the home trash, or the file system's top-level .Trash-<uid>) and never falls back
// to deleting it.
#include <gio/gio.h>

#include <memory>

#include "expectation.hpp"
#include "redar/sync/local/errors.hpp"
#include "redar/sync/local/local_side.hpp"

namespace redar::sync::local {

void LocalSide::trash(const TrashLocal& op) {
  // The expectation is checked on descriptors; GIO then takes the path, a moment later.
  locate_expected(folder_.fd(), op.local);
  const std::string full = folder_.path() + "/" + op.local.path.str();
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(full.c_str()), g_object_unref);
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return;
  std::unique_ptr<GError, decltype(&g_error_free)> error(raw, g_error_free);
  const std::string what = "cannot move " + op.local.path.str() + " to the trash: " + error->message;
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
    throw LocalError(LocalErrorKind::no_trash, op.local.path.str(), what);
  }
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NO_SPACE)) {
    throw LocalError(LocalErrorKind::disk_full, op.local.path.str(), what);
  }
  // GIO's "not found" may be about its own folders (a missing home) as well as the item: only an
  // item no longer there as planned makes it a moved world.
  try {
    locate_expected(folder_.fd(), op.local);
  } catch (const LocalError& moved) {
    if (moved.kind() == LocalErrorKind::world_moved)
      throw LocalError(LocalErrorKind::world_moved, op.local.path.str(), what);
  }
  throw LocalError(LocalErrorKind::io, op.local.path.str(), what);
}

}  // namespace redar::sync::local
