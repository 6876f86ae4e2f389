// The random test's writers: a user editing a device's folder, and one editing the drive through
// the API, each doing one random operation at a time (create, edit, rename, move, remove, folders),
// on names from a small pool so that the sides meet on the same names.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "ledger.hpp"
#include "redar/sync/remote/drive_client.hpp"

namespace redar::sync::chaos {

// Makes unique contents: a header naming the writer and a counter, then random bytes, mostly small,
// some of a few hundred KiB, and (when `large` allows) now and then one past the drive client's
// single-request limit, which goes through tus.
class Contents {
 public:
  Contents(std::mt19937_64& random, std::string tag) : random_(random), tag_(std::move(tag)) {}
  std::string next(const std::string& writer, bool large);

 private:
  std::mt19937_64& random_;
  std::string tag_;
  int made_ = 0;
};

// One operation on the folder as its user would do it; a step that finds nothing to act on does
// nothing. Failures of the file system (a full disk) are logged, not thrown.
void local_step(const std::string& writer, const std::filesystem::path& folder, std::mt19937_64& random,
                Contents& contents, Ledger& ledger, bool large);

// One operation on the drive through the API; a refusal or a lost connection is logged.
void drive_step(remote::DriveClient& client, const std::filesystem::path& scratch, std::mt19937_64& random,
                Contents& contents, Ledger& ledger);

}  // namespace redar::sync::chaos
