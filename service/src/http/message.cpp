/*
 * Looks up request and response fields and supplies file bytes for an answer's body. send_file()
 * wraps a descriptor in a FileSource and passes it to send_source(), which fills Response::file.
 * From then on the shared source owns the descriptor and closes it when its last holder lets go.
 */
#include "http/message.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace redar::http {

std::string Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileSource::read(std::uint64_t offset, char* out, std::size_t size) {
  std::size_t got = 0;
  // pread may return less than asked, so the loop goes on from there: 100 bytes wanted and 60 read
  // leaves 40 at offset + 60.
  while (got < size) {
    const auto n = ::pread(fd_, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "read of a file being sent");
    if (n == 0) break;  // the end of the file
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool FileSource::read_at_hand(std::uint64_t offset, char* out, std::size_t size) {
  iovec piece{out, size};
  for (;;) {
    // Fails with EAGAIN, or reads less, when a page would have to come from the disk.
    const auto n = ::preadv2(fd_, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A short read, an error and the end of the file all give false; out may then be partly
    // filled.
    return n == static_cast<ssize_t>(size);
  }
}

void Response::set_header(std::string_view name, std::string value) {
  // Headers is a multimap, so emplace alone would add a second value beside the old one.
  auto range = headers.equal_range(name);
  headers.erase(range.first, range.second);
  headers.emplace(std::string(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void Response::send_file(int fd, std::uint64_t size, std::string content_type) {
  send_source(std::make_shared<FileSource>(fd), size, std::move(content_type));
}

void Response::send_source(std::shared_ptr<BodySource> source, std::uint64_t size, std::string content_type) {
  status = 200;
  body.clear();
  file = SourceBody{std::move(source), size, 0, size};
  set_header("Content-Type", std::move(content_type));
}

}  // namespace redar::http
