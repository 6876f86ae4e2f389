#pragma once
// Reads one object of a content store in the small pieces an answer is sent in, fetching it a
// window at a time (one read_range per window, kept in memory), so that a 16 KiB piece does not
// cost a request to the store. A piece outside the window held (a Range request, a jump back)
// fetches the window that starts there. One reader serves one answer: not for several threads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/content/store.hpp"

namespace redar::content {

class WindowedReader {
 public:
  static constexpr std::size_t kDefaultWindow = 1024 * 1024;

  // `size` is the object's size as the item's row records it.
  WindowedReader(const Store& store, std::string id, std::uint64_t size, std::size_t window = kDefaultWindow);

  // Copies `size` bytes from `offset` on into `out` (fewer only at the end; 0 at or past it) and
  // returns how many. Throws std::runtime_error when the store cannot give the bytes the row
  // promises.
  std::size_t read(std::uint64_t offset, char* out, std::size_t size);

 private:
  // Holds the window that starts at `offset`.
  void fetch(std::uint64_t offset);

  const Store& store_;
  std::string id_;
  std::uint64_t size_;
  std::size_t window_;
  std::string held_;
  std::uint64_t held_from_ = 0;
};

}  // namespace redar::content
