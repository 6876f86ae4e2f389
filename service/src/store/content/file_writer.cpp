#include "store/content/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace redar::content {

namespace {

// At most this much per write(): the kernel sizes the page-cache folios it allocates by the write,
// and writes of 512 KiB and more at matching offsets get folios that large, whose allocation was at
// times many times slower (on a virtual machine that hands free memory back to its host, 1 GiB in
// aligned 1 MiB writes took 0.16 to 1.9 s, and an upload written in 512 KiB pieces ran at a third of
// its speed); 256 KiB writes never were. Below this size a write costs no more per byte.
constexpr std::size_t kLargestWrite = 256 * 1024;

// Writes all the bytes at the file's offset; 0, or the errno of the failure.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, std::min(size, kLargestWrite));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// The two threads of a large file: the writer writes the blocks handed to it, in order, one at a
// time; the flusher starts write-back behind it and flushes. Two blocks take turns: the caller fills
// one while the other is written.
class FileWriter::Disk {
 public:
  Disk(int fd, std::uint64_t written) : fd_(fd), written_(written) {
    writer_ = std::thread([this] { write_blocks(); });
    flusher_ = std::thread([this] { flush_behind(); });
  }

  ~Disk() { stop(); }

  // Takes a block of `size` bytes to write once the one handed before is written, and gives back an
  // empty block to fill next. After a failed write nothing more is written and `error` is its errno.
  std::unique_ptr<char[]> hand(std::unique_ptr<char[]> block, std::size_t size, int& error) {
    std::unique_lock lock(mutex_);
    caller_.wait(lock, [this] { return !job_; });
    auto next = std::move(spare_);
    error = write_error_;
    if (error == 0) {
      job_ = std::move(block);
      job_size_ = size;
      writer_wake_.notify_one();
    }
    return next ? std::move(next) : std::make_unique<char[]>(kBlockSize);
  }

  // Waits until every block handed is written; the errno of the first failed write, or 0.
  int wait_written() {
    std::unique_lock lock(mutex_);
    caller_.wait(lock, [this] { return !job_; });
    return write_error_;
  }

  // Waits for the writes, then ends both threads (a flush under way finishes first); the errnos of
  // the first failed write and of the first failed flush (0: none).
  std::pair<int, int> stop() {
    {
      std::unique_lock lock(mutex_);
      caller_.wait(lock, [this] { return !job_; });
      stopping_ = true;
    }
    writer_wake_.notify_one();
    flusher_wake_.notify_one();
    if (writer_.joinable()) writer_.join();
    if (flusher_.joinable()) flusher_.join();
    return {write_error_, flush_error_};
  }

 private:
  void write_blocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
      writer_wake_.wait(lock, [this] { return job_ || stopping_; });
      if (!job_) return;  // stopping; stop() waited for the last block
      const char* data = job_.get();
      const auto size = job_size_;
      lock.unlock();
      const int error = write_all(fd_, data, size);
      lock.lock();
      if (error != 0)
        write_error_ = error;
      else
        written_ += size;
      spare_ = std::move(job_);
      caller_.notify_one();
      if (written_ - write_back_ >= kWriteBackChunk) flusher_wake_.notify_one();
    }
  }

  void flush_behind() {
    std::unique_lock lock(mutex_);
    for (;;) {
      flusher_wake_.wait(lock, [this] { return stopping_ || written_ - write_back_ >= kWriteBackChunk; });
      if (stopping_) return;
      const auto from = write_back_;
      const auto to = written_;
      const bool flush = to - flushed_ >= kFlushChunk && flush_error_ == 0;
      write_back_ = to;
      lock.unlock();
      int error = 0;
      if (flush) {
        if (::fdatasync(fd_) != 0) error = errno;
      } else {
        // A file that cannot do this (not a regular file) is simply written without it.
        ::sync_file_range(fd_, static_cast<off64_t>(from), static_cast<off64_t>(to - from), SYNC_FILE_RANGE_WRITE);
      }
      lock.lock();
      if (flush) {
        flushed_ = to;
        if (error != 0) flush_error_ = error;
      }
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable caller_, writer_wake_, flusher_wake_;
  std::unique_ptr<char[]> job_;  // the block being written
  std::size_t job_size_ = 0;
  std::unique_ptr<char[]> spare_;  // the block written last, to be filled again
  std::uint64_t written_;          // bytes in the file
  std::uint64_t write_back_ = 0;   // bytes whose write-back has been started
  std::uint64_t flushed_ = 0;      // bytes made durable
  int write_error_ = 0;
  int flush_error_ = 0;
  bool stopping_ = false;
  std::thread writer_, flusher_;  // last: started once the members above exist
};

FileWriter::FileWriter(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}

FileWriter::~FileWriter() = default;

void FileWriter::write(const char* data, std::size_t size) {
  taken_ += size;
  if (!disk_ && used_ == 0 && size >= kBlockSize / 4) return write_here(data, size);
  while (size > 0) {
    if (!block_) block_ = std::make_unique<char[]>(kBlockSize);
    const auto n = std::min(size, kBlockSize - used_);
    std::memcpy(block_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
    if (used_ == kBlockSize) hand_block();
  }
}

void FileWriter::finish() {
  hand_block();
  if (disk_) {
    if (const int error = disk_->wait_written()) fail(error, "write");
  }
}

void FileWriter::sync() {
  finish();
  if (disk_) {
    const auto [write_error, flush_error] = disk_->stop();
    disk_.reset();
    if (write_error != 0) fail(write_error, "write");
    if (flush_error != 0) fail(flush_error, "fdatasync");
  }
  if (::fsync(fd_) != 0) fail(errno, "fsync");
}

// Writes out what is gathered: here while the file is small, else on the writer thread.
void FileWriter::hand_block() {
  const auto n = used_;
  if (n == 0) return;
  used_ = 0;
  if (!disk_) return write_here(block_.get(), n);
  int error = 0;
  block_ = disk_->hand(std::move(block_), n, error);
  if (error != 0) fail(error, "write");
}

void FileWriter::write_here(const char* data, std::size_t size) {
  if (const int error = write_all(fd_, data, size)) fail(error, "write");
  written_ += size;
  if (written_ >= kBackgroundFrom) disk_ = std::make_unique<Disk>(fd_, written_);
}

void FileWriter::fail(int error, const char* call) const {
  throw std::system_error(error, std::generic_category(), std::string(call) + " " + what_);
}

}  // namespace redar::content
