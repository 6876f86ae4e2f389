#include "store/content/windowed_reader.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace redar::content {

WindowedReader::WindowedReader(const Store& store, std::string id, std::uint64_t size, std::size_t window)
    : store_(store), id_(std::move(id)), size_(size), window_(std::max<std::size_t>(window, 1)) {}

std::size_t WindowedReader::read(std::uint64_t offset, char* out, std::size_t size) {
  if (offset >= size_ || size == 0) return 0;
  if (offset < held_from_ || offset >= held_from_ + held_.size()) {
    const auto length = std::min<std::uint64_t>(window_, size_ - offset);
    held_.clear();
    held_.reserve(static_cast<std::size_t>(length));
    held_from_ = offset;
    const bool found = store_.read_range(id_, offset, length, [this, length](const char* data, std::size_t n) {
      if (held_.size() + n > length) throw std::runtime_error("the content store sent more than was asked");
      held_.append(data, n);
    });
    if (!found || held_.size() != length) {
      held_.clear();
      throw std::runtime_error("content " + id_ + " is missing or shorter than its item records");
    }
  }
  const auto at = static_cast<std::size_t>(offset - held_from_);
  const auto n = std::min(size, held_.size() - at);
  std::memcpy(out, held_.data() + at, n);
  return n;
}

}  // namespace redar::content
