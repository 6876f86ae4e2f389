/*
 * Keeps each content object as one file named by its id, in a content directory beside a tmp
 * directory for files still being written. Uploads and copies follow the same path: write a
 * ".part" file in tmp, fsync it, rename it into content, fsync that directory, and only then
 * return the id. An id handed out therefore names complete bytes that are already durable. Ids are
 * checked before a path is built from them, and reads stream a file to a sink in chunks.
 */
#include "store/content/local.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace redar::content {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// An fsync of a file does not cover its name; a rename or removal is durable only once the
// directory itself is flushed.
void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open " + dir.string());
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) fail("fsync " + dir.string());
}

// A directory that exists already is fine, as on every later start. Only one level is made, so the
// parent must exist.
void make_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + dir.string());
}

// A file's modification time to the nanosecond: a collector's grace may be as short as a second.
Clock::time_point modified_at(const struct stat& st) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

// Both directories sit under data_dir because rename() works only within one filesystem.
LocalStore::LocalStore(const fs::path& data_dir) : content_(data_dir / "content"), tmp_(data_dir / "tmp") {
  make_dir(content_);
  make_dir(tmp_);
}

fs::path LocalStore::path_of(const std::string& id) const {
  if (!valid_object_id(id)) throw std::invalid_argument("not a content id");
  return content_ / id;
}

LocalStore::Upload::Upload(const LocalStore& store) : store_(store), id_(new_object_id()) {
  tmp_ = store_.tmp_ / (id_ + ".part");
  // O_EXCL turns a name that is already taken into an error instead of writing into another
  // upload's file.
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("create " + tmp_.string());
  writer_ = std::make_unique<FileWriter>(fd_, tmp_.string());
}

LocalStore::Upload::~Upload() {
  abandon();
}

// May run more than once, as the destructor calls it again: each step leaves a state that the next
// call passes over. Afterwards write() and commit() throw, since the writer is gone.
void LocalStore::Upload::abandon() {
  writer_.reset();  // its flusher may still use the file descriptor
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_) ::unlink(tmp_.c_str());
  committed_ = true;  // nothing left to remove
}

void LocalStore::Upload::write(const char* data, std::size_t size) {
  if (!writer_) throw std::logic_error("write to an upload that has ended");
  writer_->write(data, size);
}

std::string LocalStore::Upload::commit() {
  if (!writer_ || fd_ < 0) throw std::logic_error("commit of an upload that has ended");
  // The bytes are made durable before the rename, so that after a crash no name in content stands
  // for a partly written file. If this or the rename throws, committed_ is still false and the
  // destructor removes the ".part" file.
  writer_->sync();
  ::close(fd_);
  fd_ = -1;
  auto target = store_.path_of(id_);
  if (::rename(tmp_.c_str(), target.c_str()) != 0) fail("rename " + tmp_.string());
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

// The caller owns the descriptor and must close it. A malformed id and a file that cannot be
// opened both give -1.
int LocalStore::open(const std::string& id) const {
  if (!valid_object_id(id)) return -1;
  return ::open(path_of(id).c_str(), O_RDONLY | O_CLOEXEC);
}

void LocalStore::remove(const std::string& id) const {
  if (valid_object_id(id)) ::unlink(path_of(id).c_str());
}

// Empties tmp whole, so it must not run while an upload or copy is under way: their rename would
// find no file. `live` has to hold every id still in use, because any other file in content is
// deleted.
std::size_t LocalStore::sweep(const std::unordered_set<std::string>& live) const {
  std::size_t removed = 0;
  for (const auto& entry : fs::directory_iterator(tmp_)) {
    std::error_code ec;
    // With an error code instead of an exception, one file that cannot be removed does not stop
    // the sweep; it is just not counted.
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

std::string LocalStore::copy(const std::string& id, std::uint64_t size) const {
  const auto source = path_of(id);
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("open " + source.string());
  const auto copy_id = new_object_id();
  const auto tmp = tmp_ / (copy_id + ".part");
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    errno = error;
    fail("create " + tmp.string());
  }
  // close() and unlink() may change errno, so the failure's value is kept and put back for fail(),
  // which throws.
  auto give_up = [&](const std::string& what) {
    const int error = errno;
    ::close(in);
    ::close(out);
    ::unlink(tmp.c_str());
    errno = error;
    fail(what);
  };
  // A clone shares the source's blocks where the filesystem can do that, and takes the whole file
  // whatever `size` says. On any failure the bytes are copied instead.
  if (::ioctl(out, FICLONE, in) != 0) {
    for (std::uint64_t done = 0; done < size;) {
      // Null offsets make the kernel advance both file positions, so a short copy or a retry
      // carries on where the last call ended.
      auto n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - done), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) give_up("copy " + source.string());
      // Zero means the end of the source, and without this test the loop would never end. It sets
      // no errno, so one is supplied for fail().
      if (n == 0) {
        errno = EIO;
        give_up("copy " + source.string() + ": the file is shorter than recorded");
      }
      done += static_cast<std::uint64_t>(n);
    }
  }
  if (::fsync(out) != 0) give_up("fsync " + tmp.string());
  ::close(in);
  ::close(out);
  const auto target = path_of(copy_id);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    errno = error;
    fail("rename " + tmp.string());
  }
  try {
    fsync_dir(content_);
  } catch (...) {
    ::unlink(target.c_str());
    throw;
  }
  return copy_id;
}

std::unique_ptr<content::Upload> LocalStore::begin_upload() const {
  return std::make_unique<Upload>(*this);
}

namespace {

// Sends `length` bytes of `fd` from `offset` on to `sink` in chunks of a fixed size.
void send_file(int fd, std::uint64_t offset, std::uint64_t length, const Sink& sink, const std::string& what) {
  constexpr std::size_t kChunk = 256 * 1024;
  auto buffer = std::make_unique<char[]>(kChunk);
  // 600 KiB go out as 256, 256 and 88 KiB when every read is full; a short read only makes more
  // rounds, since offset and length move by what was read.
  while (length > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
    ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read " + what);
    if (n == 0) throw std::runtime_error("read " + what + ": the file ends before the range");
    sink(buffer.get(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
}

// Closes a file descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// False means that the sink got nothing. A read that fails midway throws after earlier chunks have
// been delivered.
bool LocalStore::read(const std::string& id, const Sink& sink) const {
  FdCloser file{open(id)};
  if (file.fd < 0) return false;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) fail("stat content " + id);
  send_file(file.fd, 0, static_cast<std::uint64_t>(st.st_size), sink, "content " + id);
  return true;
}

bool LocalStore::read_range(const std::string& id, std::uint64_t first, std::uint64_t length, const Sink& sink) const {
  FdCloser file{open(id)};
  if (file.fd < 0) return false;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) fail("stat content " + id);
  auto size = static_cast<std::uint64_t>(st.st_size);
  // Subtracts because first + length could wrap around. With size 100 and first 90, a length of 20
  // exceeds the 10 left and throws; first 100 with length 0 passes and sends nothing.
  if (first > size || length > size - first) throw std::out_of_range("range outside content " + id);
  send_file(file.fd, first, length, sink, "content " + id);
  return true;
}

void LocalStore::list(const std::function<void(const ObjectInfo&)>& each) const {
  for (const auto& entry : fs::directory_iterator(content_)) {
    auto id = entry.path().filename().string();
    if (!valid_object_id(id)) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;  // removed meanwhile
    each(ObjectInfo{id, static_cast<std::uint64_t>(st.st_size), modified_at(st)});
  }
}

std::vector<UploadInFlight> LocalStore::uploads_in_flight() const {
  std::vector<UploadInFlight> found;
  for (const auto& entry : fs::directory_iterator(tmp_)) {
    const auto& path = entry.path();
    // The stem of "<id>.part" is the upload's id; files with other names are passed over.
    if (path.extension() != ".part" || !valid_object_id(path.stem().string())) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    found.push_back(UploadInFlight{path.stem().string(), {}, modified_at(st)});
  }
  return found;
}

// Nothing is returned once the ".part" file is gone, whether committed or abandoned. The size
// counts bytes that reached the file, not those still gathered in the writer's memory.
std::optional<UploadProgress> LocalStore::progress(const UploadInFlight& upload) const {
  if (!valid_object_id(upload.id)) return std::nullopt;
  struct stat st {};
  if (::stat((tmp_ / (upload.id + ".part")).c_str(), &st) != 0) return std::nullopt;
  return UploadProgress{modified_at(st), static_cast<std::uint64_t>(st.st_size)};
}

// Removes only the name: an upload that still has the file open can go on writing, but its commit
// fails at the rename.
void LocalStore::abort_upload(const UploadInFlight& upload) const {
  if (valid_object_id(upload.id)) ::unlink((tmp_ / (upload.id + ".part")).c_str());
}

}  // namespace redar::content
