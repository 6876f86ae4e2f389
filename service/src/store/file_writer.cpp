#include "store/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace redar {

// Runs fdatasync on the file whenever asked, on a thread of its own; remembers the first failure.
class FileWriter::Flusher {
 public:
  explicit Flusher(int fd) : fd_(fd), thread_([this] { run(); }) {}
  // A file given up on is not flushed any further.
  ~Flusher() { stop(false); }

  void ask() {
    {
      std::lock_guard lock(mutex_);
      ++asked_;
    }
    wake_.notify_one();
  }

  // Serves what was asked (unless told not to), then ends the thread; returns the first failure's
  // errno (0: none).
  int stop(bool serve_asked = true) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (!serve_asked) done_ = asked_;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || asked_ > done_; });
      if (asked_ == done_) return;  // stopping, with nothing left to flush
      const auto target = asked_;
      if (error_ == 0) {
        lock.unlock();
        const int rc = ::fdatasync(fd_);
        const int err = rc == 0 ? 0 : errno;
        lock.lock();
        if (err != 0) error_ = err;
      }
      done_ = std::max(done_, target);  // stop(false) may have moved it on meanwhile
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t asked_ = 0;
  std::uint64_t done_ = 0;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;  // last: starts once the members above exist
};

FileWriter::FileWriter(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}

FileWriter::~FileWriter() = default;

void FileWriter::write(const char* data, std::size_t size) {
  taken_ += size;
  if (used_ == 0 && size >= kBlockSize / 4) return write_out(data, size);
  while (size > 0) {
    if (!block_) block_ = std::make_unique<char[]>(kBlockSize);
    auto n = std::min(size, kBlockSize - used_);
    std::memcpy(block_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
    if (used_ == kBlockSize) finish();
  }
}

void FileWriter::finish() {
  auto n = used_;
  used_ = 0;
  if (n > 0) write_out(block_.get(), n);
}

void FileWriter::sync() {
  finish();
  if (flusher_) {
    const int err = flusher_->stop();
    flusher_.reset();
    if (err != 0) throw std::system_error(err, std::generic_category(), "fdatasync " + what_);
  }
  if (::fsync(fd_) != 0) throw std::system_error(errno, std::generic_category(), "fsync " + what_);
}

void FileWriter::write_out(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write " + what_);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  if (written_ - write_back_ >= kWriteBackChunk) start_write_back();
  if (written_ - flush_asked_ >= kFlushChunk) {
    if (!flusher_) flusher_ = std::make_unique<Flusher>(fd_);
    flusher_->ask();
    flush_asked_ = written_;
  }
}

void FileWriter::start_write_back() {
  const auto start = static_cast<off64_t>(write_back_);
  const auto length = static_cast<off64_t>(written_ - write_back_);
  // A file that cannot do this (not a regular file) is simply written without it.
  ::sync_file_range(fd_, start, length, SYNC_FILE_RANGE_WRITE);
  write_back_ = written_;
}

}  // namespace redar
