#include "store/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace redar {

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
}

void FileWriter::start_write_back() {
  const auto start = static_cast<off64_t>(write_back_);
  const auto length = static_cast<off64_t>(written_ - write_back_);
  // A file that cannot do this (not a regular file) is simply written without it.
  ::sync_file_range(fd_, start, length, SYNC_FILE_RANGE_WRITE);
  write_back_ = written_;
}

}  // namespace redar
