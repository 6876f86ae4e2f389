// The drive as the random test checks it: every item the change feed knows (those in the drive's
// trash too) and the live ones by path.
#pragma once

#include <map>
#include <string>

#include "redar/sync/remote/drive_client.hpp"

namespace redar::sync::chaos {

struct DriveView {
  std::map<Uid, remote::ItemRecord> records;  // by uid, trashed ones too
  std::map<std::string, Uid> live;            // live items by path ("a/b"), folders too
  // The live tree in the form of tree_of(): files "path" -> hash, folders "path/" -> "".
  std::map<std::string, std::string> tree() const;
  const RemoteItem& at(const std::string& path) const { return records.at(live.at(path)).item; }
};

// Reads the whole feed from no cursor.
DriveView read_drive(remote::DriveClient& client);

}  // namespace redar::sync::chaos
