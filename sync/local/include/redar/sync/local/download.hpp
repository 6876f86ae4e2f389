// The atomic download target: bytes go to a `.redar-sync-<random>` temporary in the target's folder,
// which replaces the target only once it is whole, durable and of the planned size and hash. Until
// then, and after any failure, the old file is untouched and no temporary is left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "redar/sync/operations.hpp"

namespace redar::sync::local {

class DownloadTarget {
 public:
  DownloadTarget(DownloadTarget&&) noexcept;
  DownloadTarget& operator=(DownloadTarget&&) noexcept;
  // Removes the temporary unless committed.
  ~DownloadTarget();

  // Appends bytes. Throws LocalError (disk_full on ENOSPC or EDQUOT, content_mismatch past the
  // planned size), after which the temporary is gone and the target is done.
  void write(const void* data, std::size_t size);
  // Checks size and hash, fsyncs the file, renames it into place (a new file never over anything;
  // a replacement only while the old file is still as planned, checked right before the rename),
  // fsyncs the folder and returns the new file's stamp. Throws LocalError; the temporary is then gone.
  LocalStamp commit();
  // Gives up: the temporary is removed, the target left as it was.
  void abandon();

  // The temporary's name in the target's folder.
  const std::string& temporary_name() const;

  // What LocalSide begins a download with; opaque here.
  struct State;

 private:
  friend class LocalSide;
  explicit DownloadTarget(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace redar::sync::local
