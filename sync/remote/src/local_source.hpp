// The local file an upload reads, held to what the plan saw: the same identity, size and mtime when
// it is opened and after every read, and still the file at its path. Anything else is
// DriveError changed_while_sending, so that no upload ever sends a mix of two contents.
#pragma once

#include <cstdint>
#include <string>

#include "redar/sync/remote/drive_client.hpp"

namespace redar::sync::remote {

class LocalSource {
 public:
  explicit LocalSource(const UploadSource& source);
  ~LocalSource();
  LocalSource(const LocalSource&) = delete;
  LocalSource& operator=(const LocalSource&) = delete;

  std::uint64_t size() const { return source_.expected.size; }
  // `count` bytes from `offset`, then checks that the file is still as expected.
  std::string read(std::uint64_t offset, std::size_t count) const;
  // Throws changed_while_sending when the file is no longer as expected.
  void check() const;

 private:
  const UploadSource& source_;
  int fd_ = -1;
};

}  // namespace redar::sync::remote
