#include "store/data_dir.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace redar::data_dir {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// True only when the file holds exactly `n` bytes from here on: an early end fails, and so does
// one more byte after them.
bool read_all(int fd, unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  unsigned char extra;
  return ::read(fd, &extra, 1) == 0;
}
}  // namespace

void ensure(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::system_error(ec, "create " + dir.string());
  if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + " is not a directory");
  ::chmod(dir.c_str(), 0700);
}

fs::path database(const fs::path& dir) {
  return dir / "redar.db";
}

LinkSigner::Key link_key(const fs::path& dir) {
  return key_file(dir / "link.key");
}

LinkSigner::Key key_file(const fs::path& path) {
  const auto dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  LinkSigner::Key key{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    // First start: write the key under a temporary name, then link it into place, so that a crash
    // never leaves a partial key behind and two first starts agree on one key.
    randombytes_buf(key.data(), key.size());
    auto tmp = dir / (path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) fail("create " + tmp.string());
    bool ok = ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(out) == 0;
    ::close(out);
    bool linked = ok && ::link(tmp.c_str(), path.c_str()) == 0;
    int link_errno = errno;
    ::unlink(tmp.c_str());
    if (!ok) fail("write " + tmp.string());
    if (linked) {
      int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d >= 0) {
        ::fsync(d);
        ::close(d);
      }
      return key;
    }
    if (link_errno != EEXIST) {
      errno = link_errno;
      fail("link " + path.string());
    }
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) fail("open " + path.string());
  struct stat st {};
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && read_all(fd, key.data(), key.size());
  ::close(fd);
  if (!ok) throw std::runtime_error(path.string() + " is not a 32-byte key file readable by its owner only");
  return key;
}

std::string instance_name(const fs::path& dir) {
  // A key file's way of being made once and read back is what this name needs: half of its random
  // bytes, in hex, are plenty to tell instances apart.
  const auto bytes = key_file(dir / "instance.id");
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes.data(), 16);
  return hex;
}

ServeLock::ServeLock(const fs::path& dir) {
  auto path = dir / "serve.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("open " + path.string());
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    throw std::runtime_error("another redar-service is already serving " + dir.string());
  }
}

// Closing releases the lock; the file stays for the next start.
ServeLock::~ServeLock() {
  ::close(fd_);
}

}  // namespace redar::data_dir
