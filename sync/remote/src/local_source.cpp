/*
 * Reads a local file through one descriptor while making sure it stays the file that was planned.
 * The constructor opens it and checks it at once, and read() checks again after its last byte, so
 * bytes are handed out only if the file still matched afterwards. The UploadSource is kept by
 * reference and must outlive the object.
 */
#include "local_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace redar::sync::remote {

namespace {

DriveError changed(const UploadSource& source, const std::string& why) {
  return DriveError(Failure::changed_while_sending, source.file.string() + ": " + why);
}

bool same(const struct stat& st, const LocalStamp& stamp) {
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == stamp.id.device &&
         static_cast<std::uint64_t>(st.st_ino) == stamp.id.inode &&
         static_cast<std::uint64_t>(st.st_size) == stamp.size && mtime_ns == stamp.mtime_ns;
}

}  // namespace

LocalSource::LocalSource(const UploadSource& source) : source_(source) {
  // O_NOFOLLOW makes the open fail when the path's last component is a symbolic link.
  fd_ = ::open(source.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) throw changed(source_, std::string("cannot be opened: ") + std::strerror(errno));
  check();
}

LocalSource::~LocalSource() {
  if (fd_ >= 0) ::close(fd_);
}

// Both looks are needed: when another file is renamed over the path, the descriptor still shows
// the old, unchanged file, and only lstat() on the path reveals the new one.
void LocalSource::check() const {
  struct stat open_file {};
  struct stat at_path {};
  if (::fstat(fd_, &open_file) != 0 || !same(open_file, source_.expected))
    throw changed(source_, "the file is no longer the one planned (its identity, size or time moved)");
  if (::lstat(source_.file.c_str(), &at_path) != 0 || at_path.st_dev != open_file.st_dev ||
      at_path.st_ino != open_file.st_ino)
    throw changed(source_, "another file took its place");
}

std::string LocalSource::read(std::uint64_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    // pread() may return less than asked, so each turn continues at offset + done; zero means the
    // end came before `count` bytes.
    const ssize_t n = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw changed(source_, std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) throw changed(source_, "the file is shorter than planned");
    done += static_cast<std::size_t>(n);
  }
  check();
  return bytes;
}

}  // namespace redar::sync::remote
