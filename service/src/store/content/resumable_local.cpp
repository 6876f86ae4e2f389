#include "store/content/resumable_local.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "store/content/file_writer.hpp"
#include "store/content/upload_record.hpp"

namespace redar::content {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes a file descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int fd) : fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void fsync_dir(const fs::path& dir) {
  Fd file(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.fd < 0) fail("open " + dir.string());
  if (::fsync(file.fd) != 0) fail("fsync " + dir.string());
}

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
  if (record.hashed == record.offset) {
    if (auto saved = ContentHash::load(record.hash_state)) return *saved;
  }
  ContentHash hash;
  Fd file(::open(data.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) fail("open " + data.string());
  std::string buffer(256 * 1024, '\0');
  std::uint64_t at = 0;
  while (at < record.offset) {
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
  Fd file(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) throw UploadNotFound("no upload " + id);
    fail("open " + dir.string());
  }
  if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw UploadConflict("upload " + id + ": another request is writing it");
    fail("lock " + dir.string());
  }
  return Fd(std::exchange(file.fd, -1));
}

// Makes an append's bytes durable behind it: given a state whose bytes are in the file, a thread of
// its own flushes the file (fdatasync) and then writes that state, while the append takes the next
// bytes. One checkpoint at a time; a failed one fails the append's commit (the kernel reports a
// write-back error once, maybe to this flush rather than to the commit's).
class BackgroundCheckpoint {
 public:
  BackgroundCheckpoint(int fd, fs::path dir, std::uint64_t durable)
      : fd_(fd), dir_(std::move(dir)), durable_(durable) {}
  BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
  BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;
  ~BackgroundCheckpoint() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();  // a checkpoint under way finishes first
  }

  // Takes `record` to write once its bytes are flushed; false while the one before is under way.
  bool offer(UploadRecord record) {
    std::lock_guard lock(mutex_);
    if (job_) return false;
    job_ = std::move(record);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
    return true;
  }

  // Waits for the checkpoint under way; throws what a checkpoint failed with.
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !job_; });
    if (failure_) std::rethrow_exception(failure_);
  }

  // The offset the state on disk names, once no checkpoint is under way.
  std::uint64_t durable() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !job_; });
    return durable_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return job_ || stopping_; });
      if (!job_) return;
      const auto record = *job_;
      const bool failed_before = failure_ != nullptr;
      lock.unlock();
      std::exception_ptr failure;
      if (!failed_before) {
        try {
          if (::fdatasync(fd_) != 0) fail("fdatasync " + (dir_ / "data").string());
          write_state(dir_, record);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      lock.lock();
      if (failure) failure_ = failure;
      if (!failure && !failed_before) durable_ = record.offset;
      job_.reset();
      done_.notify_all();
    }
  }

  const int fd_;
  const fs::path dir_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::optional<UploadRecord> job_;
  std::uint64_t durable_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the members above exist
};

}  // namespace

class LocalResumableStore::LocalAppend : public Append {
 public:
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
    if (::lseek(data_.fd, static_cast<off_t>(record_.offset), SEEK_SET) < 0) fail("seek " + (dir_ / "data").string());
    // The file writer's large writes, and past a few MiB its threads that write behind the caller
    // and make the bytes durable as they stream in, so that the commit has little left to flush.
    writer_ = std::make_unique<FileWriter>(data_.fd, (dir_ / "data").string());
    if (checksum_) digest_.emplace(checksum_->algorithm);
  }

  ~LocalAppend() override {
    writer_.reset();  // its threads stop before the file is cut back
    // Back to what the state names, a checkpoint's offset included.
    if (!committed_ && written_ > 0) (void)::ftruncate(data_.fd, static_cast<off_t>(checkpoint_.durable()));
  }

  void write(const char* data, std::size_t size) override {
    if (committed_) throw std::logic_error("write to an append that has committed");
    if (size > record_.length - record_.offset - written_)
      throw std::length_error("upload " + id_ + ": more bytes than its declared length");
    writer_->write(data, size);
    hash_.update(data, size);
    if (digest_) digest_->update(data, size);
    written_ += size;
    // Without a checksum every byte that arrived counts, so a long append keeps what it took along
    // the way: a crash then loses only the bytes since the last checkpoint.
    if (!checksum_ &&
        (written_ - offered_ >= kCheckpointBytes || std::chrono::steady_clock::now() - offered_at_ >= kCheckpointEvery))
      offer_checkpoint();
  }

  std::uint64_t commit() override {
    if (committed_) throw std::logic_error("an append commits once");
    if (checksum_) verify_checksum(*checksum_, *digest_);
    committed_ = true;
    if (written_ == 0) return record_.offset;
    // The bytes first, then the state that names them.
    checkpoint_.wait();
    writer_->sync();
    auto done = state_now();
    write_state(dir_, done);
    record_ = std::move(done);
    written_ = 0;
    return record_.offset;
  }

 private:
  // The state that names every byte taken so far.
  UploadRecord state_now() const {
    auto record = record_;
    record.offset += written_;
    record.hashed = record.offset;
    record.hash_state = hash_.save();
    record.progress_ms = now_ms();
    return record;
  }

  // The bytes taken so far into the file, and their state to the background checkpoint, unless the
  // one before is still under way (then the next write tries again).
  void offer_checkpoint() {
    writer_->finish();
    if (!checkpoint_.offer(state_now())) return;
    offered_ = written_;
    offered_at_ = std::chrono::steady_clock::now();
  }

  std::string id_;
  fs::path dir_;
  Fd lock_;
  UploadRecord record_;
  std::optional<AppendChecksum> checksum_;
  Fd data_;
  std::unique_ptr<FileWriter> writer_;
  ContentHash hash_;
  std::optional<AppendDigest> digest_;
  std::uint64_t written_ = 0;  // past record_.offset (the state when the append began)
  std::uint64_t offered_ = 0;  // of those, up to the last checkpoint offered
  std::chrono::steady_clock::time_point offered_at_ = std::chrono::steady_clock::now();
  BackgroundCheckpoint checkpoint_{data_.fd, dir_, record_.offset};  // after the file: gone before it
  bool committed_ = false;
};

LocalResumableStore::LocalResumableStore(const fs::path& data_dir)
    : content_(data_dir / "content"), uploads_(data_dir / "uploads") {
  for (const auto& dir : {content_, uploads_})
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + dir.string());
}

fs::path LocalResumableStore::dir_of(const std::string& id) const {
  if (!valid_object_id(id)) throw std::invalid_argument("not an upload id");
  return uploads_ / id;
}

ResumableInfo LocalResumableStore::begin(const std::string& id, std::uint64_t length) const {
  const auto dir = dir_of(id);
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
  record.hash_state = ContentHash().save();
  record.progress_ms = now_ms();
  write_state(dir, record);
  fsync_dir(uploads_);
  return info_of(id, record);
}

std::unique_ptr<Append> LocalResumableStore::append(const std::string& id, std::uint64_t offset,
                                                    std::optional<AppendChecksum> checksum) const {
  const auto dir = dir_of(id);
  Fd lock = lock_upload(dir, id);
  auto record = read_state(dir);
  if (!record) throw UploadNotFound("no upload " + id);
  if (record->finished) throw std::logic_error("upload " + id + " has finished");
  if (record->offset != offset)
    throw UploadConflict("upload " + id + " is at offset " + std::to_string(record->offset) + ", not " +
                         std::to_string(offset));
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
  if (record->finished) return FinishedUpload{record->object_id, record->length, record->sha256};
  if (record->offset != record->length) throw std::logic_error("upload " + id + " has not received all its bytes");
  const auto data = dir / "data";
  const auto target = content_ / record->object_id;
  struct stat st {};
  if (::stat(data.c_str(), &st) == 0) {
    record->sha256 = hash_of(*record, data).hex();
    {
      // An upload of no bytes never committed an append: its empty file is made durable here.
      Fd file(::open(data.c_str(), O_RDONLY | O_CLOEXEC));
      if (file.fd < 0 || ::fsync(file.fd) != 0) fail("fsync " + data.string());
    }
    if (::rename(data.c_str(), target.c_str()) != 0) fail("rename " + data.string());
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
    try {
      record = read_state(entry.path());
    } catch (const std::runtime_error&) {
      // A state that cannot be read is listed as an upload without progress since its directory was made.
    }
    if (record) {
      found.push_back(info_of(id, *record));
      continue;
    }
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
