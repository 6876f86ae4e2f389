/*
 * Keeps partly received uploads on the local disk, one directory for each, and turns a complete
 * one into a content file by renaming it. begin, append, finish and abort lock the upload's
 * directory with flock before they touch its state; info and list read without a lock, which works
 * because a state is replaced by rename and is seen either old or new. Bytes pass through
 * LocalAppend into `data` while a running SHA-256 follows them, and commit flushes them before it
 * writes the state with the new offset. After a crash the state decides what counts: the next
 * append cuts `data` back to its offset, and a repeated finish picks up after the rename.
 */
#include "store/content/resumable_local.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "store/content/file_writer.hpp"
#include "store/content/upload_record.hpp"

namespace redar::content {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called straight after the system call that failed, before anything
// else can change errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes a file descriptor when it goes out of scope.
struct Fd {
  // Owns the descriptor; -1 means it owns none. Copying is deleted because two owners would close
  // the same number twice, the second time perhaps on a file opened since.
  int fd = -1;
  explicit Fd(int fd) : fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A created, renamed or removed name survives a machine crash once the directory holding it is
// flushed; fsync on the file alone covers its contents, not its name.
void fsync_dir(const fs::path& dir) {
  Fd file(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.fd < 0) fail("open " + dir.string());
  if (::fsync(file.fd) != 0) fail("fsync " + dir.string());
}

// pwrite may take fewer bytes than asked, so the loop moves on by what was taken and tries again
// after a signal.
void write_all(int fd, const char* data, std::size_t size, std::uint64_t at, const std::string& what) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write " + what);
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
}

// A missing file gives nullopt, which callers take as "no such upload"; other errors throw.
std::optional<std::string> read_text(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("open " + path.string());
  }
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read " + path.string());
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Replaces the state durably: a crash leaves the old state or the new, whole.
void write_state(const fs::path& dir, const UploadRecord& record) {
  const auto fresh = dir / "state.new";
  const auto text = encode_record(record);
  {
    // O_TRUNC clears a state.new that an earlier crash left behind. The flush must come before the
    // rename, or a crash could leave the name `state` on a file without its contents.
    Fd file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.fd < 0) fail("create " + fresh.string());
    write_all(file.fd, text.data(), text.size(), 0, fresh.string());
    if (::fsync(file.fd) != 0) fail("fsync " + fresh.string());
  }
  if (::rename(fresh.c_str(), (dir / "state").c_str()) != 0) fail("rename " + fresh.string());
  fsync_dir(dir);
}

std::optional<UploadRecord> read_state(const fs::path& dir) {
  auto text = read_text(dir / "state");
  if (!text) return std::nullopt;
  return decode_record(*text);
}

// The hash state of the record's durable bytes: the saved one when it covers exactly them, else
// computed once from the first `offset` bytes of `data`.
ContentHash hash_of(const UploadRecord& record, const fs::path& data) {
  // With hashed and offset both 1000 the saved state is loaded and nothing is read. If they
  // differ, or the saved state does not load, the bytes are hashed from the start of the file.
  if (record.hashed == record.offset) {
    if (auto saved = ContentHash::load(record.hash_state)) return *saved;
  }
  ContentHash hash;
  Fd file(::open(data.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) fail("open " + data.string());
  std::string buffer(256 * 1024, '\0');
  std::uint64_t at = 0;
  while (at < record.offset) {
    // Stops at the durable offset even when the file is longer: for an offset of 600 KiB the full
    // reads are 256, 256 and 88 KiB.
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), record.offset - at));
    ssize_t n = ::pread(file.fd, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read " + data.string());
    if (n == 0) throw std::runtime_error("upload " + data.string() + ": fewer bytes than its state names");
    hash.update(buffer.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return hash;
}

// The upload's directory, opened and locked for this caller alone.
Fd lock_upload(const fs::path& dir, const std::string& id) {
  // The lock sits on the directory itself, which stays in place when finish() renames `data` away.
  // flock belongs to the opened description, so two opens exclude each other even within one
  // process.
  Fd file(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) throw UploadNotFound("no upload " + id);
    fail("open " + dir.string());
  }
  // LOCK_NB makes a second caller fail at once with UploadConflict instead of waiting for a long
  // append to end.
  if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw UploadConflict("upload " + id + ": another request is writing it");
    fail("lock " + dir.string());
  }
  // The descriptor is handed to the returned object and -1 left behind; otherwise the local's
  // destructor would close it and release the lock.
  return Fd(std::exchange(file.fd, -1));
}

}  // namespace

// Holds the upload's lock from construction to destruction, so the record it was given stays the
// current one and nobody else writes `data` meanwhile.
class LocalResumableStore::LocalAppend : public Append {
 public:
  // Takes ownership of the descriptor in `lock`. The record must have been read under that same
  // lock.
  LocalAppend(std::string id, fs::path dir, int lock, UploadRecord record, std::optional<AppendChecksum> checksum)
      : id_(std::move(id)),
        dir_(std::move(dir)),
        lock_(lock),
        record_(std::move(record)),
        checksum_(std::move(checksum)),
        data_(::open((dir_ / "data").c_str(), O_RDWR | O_CLOEXEC)),
        hash_(hash_of(record_, dir_ / "data")) {
    if (data_.fd < 0) fail("open " + (dir_ / "data").string());
    // Bytes past the durable offset were never acknowledged.
    if (::ftruncate(data_.fd, static_cast<off_t>(record_.offset)) != 0) fail("truncate " + (dir_ / "data").string());
    // The writer is given no offset, so the file position has to stand at the durable offset
    // before it starts.
    if (::lseek(data_.fd, static_cast<off_t>(record_.offset), SEEK_SET) < 0) fail("seek " + (dir_ / "data").string());
    // The file writer's large writes, and past a few MiB its threads that write behind the caller
    // and make the bytes durable as they stream in, so that the commit has little left to flush.
    writer_ = std::make_unique<FileWriter>(data_.fd, (dir_ / "data").string());
    if (checksum_) digest_.emplace(checksum_->algorithm);
  }

  ~LocalAppend() override {
    writer_.reset();  // its threads stop before the file is cut back
    // Cuts off what was written without a commit. The next append does the same in its
    // constructor, so a failure here can be ignored.
    if (!committed_ && written_ > 0) (void)::ftruncate(data_.fd, static_cast<off_t>(record_.offset));
  }

  void write(const char* data, std::size_t size) override {
    if (committed_) throw std::logic_error("write to an append that has committed");
    // offset + written_ never exceeds length, so the subtraction cannot wrap: with length 100,
    // offset 60 and 30 written, 10 more are allowed and 11 throw.
    if (size > record_.length - record_.offset - written_)
      throw std::length_error("upload " + id_ + ": more bytes than its declared length");
    writer_->write(data, size);
    hash_.update(data, size);
    if (digest_) digest_->update(data, size);
    written_ += size;
  }

  std::uint64_t commit() override {
    if (committed_) throw std::logic_error("an append commits once");
    // Checked before committed_ is set, so after a mismatch the destructor still cuts the file
    // back to the old offset.
    if (checksum_) verify_checksum(*checksum_, *digest_);
    committed_ = true;
    // An append of no bytes leaves the state as it is, progress time included.
    if (written_ == 0) return record_.offset;
    // The bytes first, then the state that names them.
    writer_->sync();
    record_.offset += written_;
    // Offset and hash state move together: from offset 100 with 50 written both stand at 150, and
    // the next append loads the hash without reading the file.
    record_.hashed = record_.offset;
    record_.hash_state = hash_.save();
    record_.progress_ms = now_ms();
    write_state(dir_, record_);
    return record_.offset;
  }

 private:
  std::string id_;
  fs::path dir_;
  // Declared before data_, so it is destroyed after it: the lock outlasts the cutting back and
  // closing of the file.
  Fd lock_;
  UploadRecord record_;
  std::optional<AppendChecksum> checksum_;
  Fd data_;
  std::unique_ptr<FileWriter> writer_;
  // Declared after record_ and dir_, since its initialiser hash_of() reads them.
  ContentHash hash_;
  std::optional<AppendDigest> digest_;
  // Bytes taken by this append and not yet part of record_.offset.
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

LocalResumableStore::LocalResumableStore(const fs::path& data_dir)
    : content_(data_dir / "content"), uploads_(data_dir / "uploads") {
  // mkdir makes one level, so data_dir itself must exist already. A directory that is already
  // there is fine.
  for (const auto& dir : {content_, uploads_})
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + dir.string());
}

// The id becomes a path component, so one that valid_object_id refuses must not get past here.
fs::path LocalResumableStore::dir_of(const std::string& id) const {
  if (!valid_object_id(id)) throw std::invalid_argument("not an upload id");
  return uploads_ / id;
}

ResumableInfo LocalResumableStore::begin(const std::string& id, std::uint64_t length) const {
  const auto dir = dir_of(id);
  // mkdir is the test for a used id: it either creates the directory or fails, so of two begins
  // with one id a single one goes on.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) throw UploadConflict("upload " + id + " exists");
    fail("mkdir " + dir.string());
  }
  Fd lock = lock_upload(dir, id);
  {
    Fd data(::open((dir / "data").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (data.fd < 0) fail("create " + (dir / "data").string());
  }
  UploadRecord record;
  record.length = length;
  record.object_id = new_object_id();
  // The hash state of no bytes, from which the first append goes on.
  record.hash_state = ContentHash().save();
  record.progress_ms = now_ms();
  write_state(dir, record);
  // Makes the new directory's own name durable; write_state() flushed what is inside it.
  fsync_dir(uploads_);
  return info_of(id, record);
}

std::unique_ptr<Append> LocalResumableStore::append(const std::string& id, std::uint64_t offset,
                                                    std::optional<AppendChecksum> checksum) const {
  const auto dir = dir_of(id);
  Fd lock = lock_upload(dir, id);
  // Read after the lock is taken, so the offset compared below cannot move before the append
  // starts.
  auto record = read_state(dir);
  if (!record) throw UploadNotFound("no upload " + id);
  if (record->finished) throw std::logic_error("upload " + id + " has finished");
  if (record->offset != offset)
    throw UploadConflict("upload " + id + " is at offset " + std::to_string(record->offset) + ", not " +
                         std::to_string(offset));
  // The lock passes to the append as a bare descriptor; `lock` is left with -1 and closes nothing.
  return std::make_unique<LocalAppend>(id, dir, std::exchange(lock.fd, -1), std::move(*record), std::move(checksum));
}

std::optional<ResumableInfo> LocalResumableStore::info(const std::string& id) const {
  if (!valid_object_id(id)) return std::nullopt;
  auto record = read_state(dir_of(id));
  if (!record) return std::nullopt;
  return info_of(id, *record);
}

FinishedUpload LocalResumableStore::finish(const std::string& id) const {
  const auto dir = dir_of(id);
  Fd lock = lock_upload(dir, id);
  auto record = read_state(dir);
  if (!record) throw UploadNotFound("no upload " + id);
  // A repeated call answers from the state, without touching the content file.
  if (record->finished) return FinishedUpload{record->object_id, record->length, record->sha256};
  if (record->offset != record->length) throw std::logic_error("upload " + id + " has not received all its bytes");
  const auto data = dir / "data";
  const auto target = content_ / record->object_id;
  struct stat st {};
  // `data` still being there tells a first finish, or one that stopped before the rename, from one
  // that stopped after it.
  if (::stat(data.c_str(), &st) == 0) {
    record->sha256 = hash_of(*record, data).hex();
    {
      // An upload of no bytes never committed an append: its empty file is made durable here.
      Fd file(::open(data.c_str(), O_RDONLY | O_CLOEXEC));
      if (file.fd < 0 || ::fsync(file.fd) != 0) fail("fsync " + data.string());
    }
    // From here a crash leaves the file under its final name and the state unfinished; object_id
    // was fixed at begin(), so the next finish() finds it there.
    if (::rename(data.c_str(), target.c_str()) != 0) fail("rename " + data.string());
    // The rename changed two directories, and both are flushed before the state says finished.
    fsync_dir(content_);
    fsync_dir(dir);
  } else {
    // A finish that crashed after the rename: the content is in place, its state not yet marked.
    if (::stat(target.c_str(), &st) != 0) throw std::runtime_error("upload " + id + ": its bytes are gone");
    record->sha256 = hash_of(*record, target).hex();
  }
  record->finished = true;
  record->progress_ms = now_ms();
  write_state(dir, *record);
  return FinishedUpload{record->object_id, record->length, record->sha256};
}

void LocalResumableStore::abort(const std::string& id) const {
  if (!valid_object_id(id)) return;
  const auto dir = dir_of(id);
  // Fd can be neither copied nor moved, so the lambda returns it in place; -1 stands for an upload
  // that is not there, which is no error for abort().
  Fd lock = [&] {
    try {
      return lock_upload(dir, id);
    } catch (const UploadNotFound&) {
      return Fd(-1);
    }
  }();
  if (lock.fd < 0) return;
  // The state first: an append that was waiting for the lock then finds no upload.
  for (const char* name : {"state", "state.new", "data"}) {
    // A missing name is accepted: `data` is gone after finish(), and an earlier abort may have
    // stopped halfway.
    if (::unlink((dir / name).c_str()) != 0 && errno != ENOENT) fail("remove " + (dir / name).string());
  }
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) fail("remove " + dir.string());
  fsync_dir(uploads_);
}

std::vector<ResumableInfo> LocalResumableStore::list() const {
  std::vector<ResumableInfo> found;
  for (const auto& entry : fs::directory_iterator(uploads_)) {
    auto id = entry.path().filename().string();
    if (!valid_object_id(id)) continue;
    std::optional<UploadRecord> record;
    // std::system_error is a runtime_error too, so a state that fails to open or read ends up here
    // like one that does not decode, and the listing goes on.
    try {
      record = read_state(entry.path());
    } catch (const std::runtime_error&) {
      // A state that cannot be read is listed as an upload without progress since its directory was made.
    }
    if (record) {
      found.push_back(info_of(id, *record));
      continue;
    }
    // Also reached when there is no state at all, as after a crash between mkdir and write_state()
    // in begin(). Listing it with the directory's time, and length and offset 0, lets a collector
    // find and abort it.
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;  // aborted meanwhile
    ResumableInfo info;
    info.id = id;
    info.last_progress = Clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    found.push_back(info);
  }
  return found;
}

}  // namespace redar::content
