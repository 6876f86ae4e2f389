/*
 * Works out where a synced folder's journal lives and makes private directories. journal_file()
 * reduces the folder to one real path, then joins a readable name and a hash of that path under
 * state_home(). It creates nothing; make_private_dir() does that separately.
 */
#include "redar/sync/state_dir.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace redar::sync {

namespace fs = std::filesystem;

namespace {

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first: the byte 0xaf gives "af", and the 32 bytes of a SHA-256 give 64 characters.
  for (unsigned int i = 0; i < size; ++i) hex += kHex[digest[i] >> 4], hex += kHex[digest[i] & 15];
  return hex;
}

// The folder's own name with only letters, digits, '-', '_' and '.' kept, at most 48 bytes.
std::string readable(const fs::path& folder) {
  std::string out;
  for (const char ch : folder.filename().string()) {
    if (out.size() == 48) break;
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                       ch == '_' || ch == '.';
    out += plain ? ch : '_';
  }
  // The root folder "/" has no name of its own, so it becomes "folder".
  return out.empty() ? "folder" : out;
}

}  // namespace

fs::path state_home() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // An empty or relative value is passed over and HOME is used instead.
  if (xdg && *xdg == '/') return fs::path(xdg) / "nuvora-redar";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw std::runtime_error("neither XDG_STATE_HOME nor HOME is set");
  return fs::path(home) / ".local" / "state" / "nuvora-redar";
}

void make_private_dir(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error(at.string() + ": " + std::strerror(errno));
  }
  // mkdir leaves an existing directory's mode alone and is subject to the umask; chmod makes the
  // last directory exactly 0700. Parents that already existed keep their modes.
  if (::chmod(dir.c_str(), 0700) != 0) throw std::runtime_error(dir.string() + ": " + std::strerror(errno));
}

fs::path journal_file(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  // canonical() needs the folder to exist; failing that, the path is made absolute and tidied by
  // its text alone, without following links.
  if (ec) real = fs::absolute(folder).lexically_normal();
  // "/x/Sync/" still ends in a slash after that, so its filename is empty; the parent path is
  // "/x/Sync".
  if (real.filename().empty()) real = real.parent_path();
  // The hash covers the whole path, so "/a/Sync" and "/b/Sync" get different files although both
  // start with "Sync-".
  return state_home() / "sync" / (readable(real) + "-" + sha256_hex(real.string()).substr(0, 32) + ".journal");
}

}  // namespace redar::sync
