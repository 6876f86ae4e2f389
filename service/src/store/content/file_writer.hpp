#pragma once
// Writes a stream of bytes to a file in large writes: pieces of any size are gathered into 1 MiB
// blocks, and while the file is small a piece that is large by itself goes to the file directly.
// Memory stays at two blocks whatever the file size.
//
// Once a file passes kBackgroundFrom bytes, the disk's work moves off the caller's thread, so that
// the next bytes are taken while the last are written:
//  - a writer thread of the file's own writes each full block while the caller fills the other;
//  - a flusher thread starts write-back behind the writes every kWriteBackChunk bytes, without
//    waiting for it (a hint to the kernel; waiting for earlier chunks as well made a 1 GiB upload
//    twice as slow), and makes what has been written durable (fdatasync) every kFlushChunk bytes,
//    so that the final sync() finds little left to do. Flushing to the device costs about as much
//    as the writes themselves on some disks; done at the end it added half the time of a large
//    upload.
// A write that fails on the writer thread is reported by the next write(), finish() or sync(). A
// flush that fails is reported by sync() even when the final fsync succeeds: the kernel reports a
// write-back error only once, to whichever sync call comes first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace redar::content {

class FileWriter {
 public:
  static constexpr std::size_t kBlockSize = 1024 * 1024;
  static constexpr std::uint64_t kBackgroundFrom = 8 * 1024 * 1024;
  static constexpr std::uint64_t kWriteBackChunk = 8 * 1024 * 1024;
  static constexpr std::uint64_t kFlushChunk = 32 * 1024 * 1024;

  // `fd` stays the caller's, and must stay open until the writer is gone; `what` names the file in
  // errors.
  FileWriter(int fd, std::string what);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Stops the threads (waiting for a write or a flush under way); what is not written yet is lost.
  ~FileWriter();

  // Takes the bytes; throws std::system_error when a write failed.
  void write(const char* data, std::size_t size);
  // Writes out everything taken so far; throws std::system_error when a write failed.
  void finish();
  // finish(), then makes the whole file durable (fsync); throws std::system_error when a write or
  // any flush failed.
  void sync();
  // Bytes taken so far.
  std::uint64_t size() const { return taken_; }

 private:
  class Disk;

  void hand_block();
  void write_here(const char* data, std::size_t size);
  [[noreturn]] void fail(int error, const char* call) const;

  int fd_;
  std::string what_;
  std::uint64_t taken_ = 0;
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;  // bytes written on the caller's thread, before the disk threads
  std::unique_ptr<Disk> disk_;
};

}  // namespace redar::content
