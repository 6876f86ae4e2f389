// The scanner: one full walk of the synced folder into the core's LocalTree. Every entry is reached
// from its parent's descriptor and stat'ed without following symlinks; a file's content is hashed
// only when its stamp differs from the synced base's or its mtime is within a tick of the scan
// (a same-size write in that tick keeps the stamp), otherwise the base's hash stands. A hash is
// read only once the tick of the file's mtime has passed, so that its stamp vouches for it later.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "redar/sync/local/folder.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync::local {

// Something the walk met and left out (or left without a hash) this pass; none is an error for
// the pass.
struct ScanNote {
  enum class Reason {
    invalid_name,      // a name no Path can hold: the entry (and what is below it) is left out
    vanished,          // gone between being listed and being read: left out
    changed,           // changed while being hashed: kept, stamp as first seen, without a hash
    unreadable,        // a file that could not be read: kept without a hash
    other_file_system  // a mount point inside the folder: kept as special, not entered
  };
  std::string path;  // relative to the folder, as the file system names it
  Reason reason;
  bool operator==(const ScanNote&) const = default;
};

const char* to_string(ScanNote::Reason reason);

struct ScanResult {
  LocalTree tree;
  std::vector<ScanNote> notes;
  std::size_t files_hashed = 0;
  std::uint64_t bytes_hashed = 0;
};

// Walks the folder. A folder that cannot be listed (other than vanishing) throws LocalError, since
// leaving its entries out would read as their removal. When the marker is gone by the end of the
// walk (the folder was removed or replaced meanwhile), the tree says so in `marker_missing`.
// `hashing`, when given, hears of each file before its content is read (for the engine's progress).
using HashingObserver = std::function<void(const Path& path, std::uint64_t size)>;
ScanResult scan(const SyncFolder& folder, const BaseTree& base, const HashingObserver& hashing = {});

}  // namespace redar::sync::local
