#pragma once
// Writes a stream of bytes to a file in large writes: pieces of any size are gathered into a 1 MiB
// block, and a piece that is large by itself goes to the file directly. Memory stays at one block
// whatever the file size.
//
// The disk works while more bytes arrive instead of all at once at the end:
//  - write-back starts behind the writes, every kWriteBackChunk bytes, without waiting for it (a
//    hint to the kernel; waiting for earlier chunks as well made a 1 GiB upload twice as slow);
//  - once a file passes kFlushChunk bytes, a flusher thread of its own makes what has been written
//    durable (fdatasync) every kFlushChunk bytes while the writes go on, so that the final sync()
//    finds little left to do. Flushing to the device costs about as much as the writes themselves
//    on some disks; done at the end it added half the time of a large upload.
// A flush that fails is reported by sync() even when the final fsync succeeds: the kernel reports a
// write-back error only once, to whichever sync call comes first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace redar {

class FileWriter {
 public:
  static constexpr std::size_t kBlockSize = 1024 * 1024;
  static constexpr std::uint64_t kWriteBackChunk = 8 * 1024 * 1024;
  static constexpr std::uint64_t kFlushChunk = 32 * 1024 * 1024;

  // `fd` stays the caller's, and must stay open until the writer is gone; `what` names the file in
  // errors.
  FileWriter(int fd, std::string what);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Stops the flusher (waiting for a flush under way).
  ~FileWriter();

  // Takes the bytes; throws std::system_error when a write fails.
  void write(const char* data, std::size_t size);
  // Writes out what is still gathered; throws std::system_error when a write fails.
  void finish();
  // finish(), then makes the whole file durable (fsync); throws std::system_error when a write or
  // any flush failed.
  void sync();
  // Bytes taken so far.
  std::uint64_t size() const { return taken_; }

 private:
  class Flusher;

  void write_out(const char* data, std::size_t size);
  void start_write_back();

  int fd_;
  std::string what_;
  std::uint64_t taken_ = 0;
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;      // bytes in the file
  std::uint64_t write_back_ = 0;   // bytes whose write-back has been started
  std::uint64_t flush_asked_ = 0;  // bytes the flusher was last asked to make durable
  std::unique_ptr<Flusher> flusher_;
};

}  // namespace redar
