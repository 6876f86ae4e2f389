/*
 * Makes and removes a test's temporary folder, turns trees into lines of text that a failed
 * comparison can print, and builds base entries whose fields follow from a few arguments.
 */
#include "journal_fixture.hpp"

#include <cstdlib>

namespace redar::sync::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "redar-journal-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so the real name is in pattern only after this
  // call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> lines_of(const BaseTree& base) {
  std::vector<std::string> out;
  for (const auto& [path, e] : base.entries())
    out.push_back(path.str() + " uid=" + e.uid.str() + " kind=" + std::to_string(static_cast<int>(e.kind)) +
                  " hash=" + e.hash + " v=" + std::to_string(e.remote_version) +
                  " id=" + std::to_string(e.local.id.device) + ":" + std::to_string(e.local.id.inode) +
                  " size=" + std::to_string(e.local.size) + " mtime=" + std::to_string(e.local.mtime_ns));
  return out;
}

std::vector<std::string> lines_of(const RemoteTree& remote) {
  std::vector<std::string> out;
  for (const auto& [uid, item] : remote.items())
    out.push_back(uid.str() + " parent=" + (item.parent ? item.parent->str() : "-") + " name=" + item.name +
                  " kind=" + std::to_string(static_cast<int>(item.kind)) + " v=" + std::to_string(item.version) +
                  " hash=" + item.hash + " size=" + std::to_string(item.size));
  return out;
}

// Derives the stamp from the inode, so entries with different inodes get different identities: a
// file "a1" with inode 12 has hash "h-a1", size 120 and mtime 12000. Folders get an empty hash and
// zeros. The device is 7 throughout.
BaseEntry entry(const std::string& uid, const std::string& path, Kind kind, std::uint64_t inode,
                std::uint64_t version) {
  const bool file = kind == Kind::file;
  return BaseEntry{
      .uid = Uid(uid),
      .path = Path::of(path),
      .kind = kind,
      .hash = file ? "h-" + uid : "",
      .remote_version = version,
      .local = LocalStamp{FileId{7, inode}, file ? inode * 10 : 0, file ? static_cast<std::int64_t>(inode) * 1000 : 0},
  };
}

}  // namespace redar::sync::testing
