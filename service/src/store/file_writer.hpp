#pragma once
// Writes a stream of bytes to a file in large writes: pieces of any size are gathered into a 1 MiB
// block, and a piece that is large by itself goes to the file directly. Memory stays at one block
// whatever the file size.
//
// Write-back to the disk starts behind the writes, every kWriteBackChunk bytes, without waiting for
// it: the disk works while more bytes arrive instead of all at once in the final fsync. (Only a
// hint to the kernel: durability still comes from the caller's fsync, which reports errors.
// Waiting for earlier chunks to reach the disk as well, to bound the dirty pages, made a 1 GiB
// upload twice as slow: the kernel bounds them by itself.)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace redar {

class FileWriter {
 public:
  static constexpr std::size_t kBlockSize = 1024 * 1024;
  static constexpr std::uint64_t kWriteBackChunk = 8 * 1024 * 1024;

  // `fd` stays the caller's; `what` names the file in errors.
  FileWriter(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}

  // Takes the bytes; throws std::system_error when a write fails.
  void write(const char* data, std::size_t size);
  // Writes out what is still gathered; throws std::system_error when a write fails.
  void finish();
  // Bytes taken so far.
  std::uint64_t size() const { return taken_; }

 private:
  void write_out(const char* data, std::size_t size);
  void start_write_back();

  int fd_;
  std::string what_;
  std::uint64_t taken_ = 0;
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;     // bytes in the file
  std::uint64_t write_back_ = 0;  // bytes whose write-back has been started
};

}  // namespace redar
