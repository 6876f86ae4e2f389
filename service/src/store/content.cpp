/*
 * Keeps file contents on the local disk under random ids. An Upload writes to a .part file in tmp
 * through a FileWriter, and its commit syncs that file, renames it into content and syncs the
 * directory before handing out the id. Committed files are opened and removed by id, and sweep
 * clears what no live id accounts for. Both directories must lie on one filesystem, because rename
 * cannot move a file between two.
 */
#include "store/content.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace redar {

namespace fs = std::filesystem;

namespace {

std::string new_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Only ids this store made (32 lower-case hex digits) ever become a path.
bool valid_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Syncing a file makes its bytes durable but not its name, so a rename needs this for its
// directory as well.
void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open " + dir.string());
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) fail("fsync " + dir.string());
}

void make_dir(const fs::path& dir) {
  // A directory that is already there is accepted, so a restart works on the same data.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + dir.string());
}

}  // namespace

ContentStore::ContentStore(const fs::path& data_dir) : content_(data_dir / "content"), tmp_(data_dir / "tmp") {
  make_dir(content_);
  make_dir(tmp_);
}

fs::path ContentStore::path_of(const std::string& id) const {
  if (!valid_id(id)) throw std::invalid_argument("not a content id");
  return content_ / id;
}

ContentStore::Upload::Upload(const ContentStore& store) : store_(store), id_(new_id()) {
  tmp_ = store_.tmp_ / (id_ + ".part");
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("create " + tmp_.string());
  writer_ = std::make_unique<FileWriter>(fd_, tmp_.string());
}

ContentStore::Upload::~Upload() {
  writer_.reset();  // its flusher may still use the file descriptor
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(tmp_.c_str());
}

void ContentStore::Upload::write(const char* data, std::size_t size) {
  writer_->write(data, size);
}

std::string ContentStore::Upload::commit() {
  writer_->sync();
  ::close(fd_);
  // Keeps the destructor from closing the descriptor a second time, by when its number may belong
  // to another file.
  fd_ = -1;
  auto target = store_.path_of(id_);
  if (::rename(tmp_.c_str(), target.c_str()) != 0) fail("rename " + tmp_.string());
  // Set as soon as the temporary name is gone; if the rename throws instead, the destructor still
  // removes the .part file.
  committed_ = true;
  try {
    fsync_dir(store_.content_);
  } catch (...) {
    // Not durable, so not recorded: the renamed file must not stay behind as an orphan.
    ::unlink(target.c_str());
    throw;
  }
  return id_;
}

int ContentStore::open(const std::string& id) const {
  if (!valid_id(id)) return -1;
  return ::open(path_of(id).c_str(), O_RDONLY | O_CLOEXEC);
}

void ContentStore::remove(const std::string& id) const {
  if (valid_id(id)) ::unlink(path_of(id).c_str());
}

// Empties tmp without consulting `live`, so it must run before uploads begin.
std::size_t ContentStore::sweep(const std::unordered_set<std::string>& live) const {
  std::size_t removed = 0;
  for (const auto& entry : fs::directory_iterator(tmp_)) {
    std::error_code ec;
    if (fs::remove(entry.path(), ec)) ++removed;
  }
  for (const auto& entry : fs::directory_iterator(content_)) {
    if (live.count(entry.path().filename().string())) continue;
    std::error_code ec;
    if (fs::remove(entry.path(), ec)) ++removed;
  }
  if (removed > 0) {
    fsync_dir(content_);
    fsync_dir(tmp_);
  }
  return removed;
}

}  // namespace redar
