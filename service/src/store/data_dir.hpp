#pragma once
// The data directory: <dir>/redar.db (SQLite, WAL), <dir>/link.key (the download-link key, mode
// 0600, made at first start), <dir>/instance.id (likewise; see instance_name()), <dir>/content and <dir>/tmp (see
// content.hpp), <dir>/serve.lock (held by the running service so that two services never share one directory).
#include <filesystem>
#include <string>

#include "auth/links.hpp"

namespace redar::data_dir {

// Creates the directory (mode 0700) when it does not exist.
void ensure(const std::filesystem::path& dir);
std::filesystem::path database(const std::filesystem::path& dir);
// Reads the link key, or makes a new random one when there is none. Refuses a key file that has
// the wrong size or that others can read.
LinkSigner::Key link_key(const std::filesystem::path& dir);
// The same for a key file anywhere: every instance behind one address reads one such file (copied to
// each machine), so that a link one of them signed is valid on all.
LinkSigner::Key key_file(const std::filesystem::path& path);

// The name of the service that serves the directory, on the leases it takes on shared rows (an
// upload's): made at the first start (<dir>/instance.id, random) and the same on every later one, so
// that a service restarted after a crash knows the leases its previous run left as its own. The
// ServeLock keeps two services from ever sharing one.
std::string instance_name(const std::filesystem::path& dir);

// An exclusive lock on the directory for the life of the object; throws when another service
// holds it.
class ServeLock {
 public:
  explicit ServeLock(const std::filesystem::path& dir);
  ~ServeLock();
  ServeLock(const ServeLock&) = delete;
  ServeLock& operator=(const ServeLock&) = delete;

 private:
  int fd_;
};

}  // namespace redar::data_dir
