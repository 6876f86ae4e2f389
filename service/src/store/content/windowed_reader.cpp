/*
 * Serves small reads of a stored object from one window in memory: read copies out of held_ and
 * calls fetch whenever the offset lies outside it.
 */
#include "store/content/windowed_reader.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace redar::content {

// A window of 0 would fetch nothing and keep read looping, so it is raised to 1.
WindowedReader::WindowedReader(const Store& store, std::string id, std::uint64_t size, std::size_t window)
    : store_(store), id_(std::move(id)), size_(size), window_(std::max<std::size_t>(window, 1)) {}

// With a window of 100 held from 0, 30 bytes at 90 are 10 from held_, then 20 from the window
// fetched at 100.
std::size_t WindowedReader::read(std::uint64_t offset, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size && offset + done < size_) {
    const auto at_offset = offset + done;
    if (at_offset < held_from_ || at_offset >= held_from_ + held_.size()) fetch(at_offset);
    const auto at = static_cast<std::size_t>(at_offset - held_from_);
    const auto n = std::min(size - done, held_.size() - at);
    std::memcpy(out + done, held_.data() + at, n);
    done += n;
  }
  return done;
}

void WindowedReader::fetch(std::uint64_t offset) {
  const auto length = std::min<std::uint64_t>(window_, size_ - offset);
  held_.clear();
  held_.reserve(static_cast<std::size_t>(length));
  held_from_ = offset;
  const bool found = store_.read_range(id_, offset, length, [this, length](const char* data, std::size_t n) {
    if (held_.size() + n > length) throw std::runtime_error("the content store sent more than was asked");
    held_.append(data, n);
  });
  if (!found || held_.size() != length) {
    // Emptied so that the next read fetches again instead of using a partial window.
    held_.clear();
    throw std::runtime_error("content " + id_ + " is missing or shorter than its item records");
  }
}

}  // namespace redar::content
