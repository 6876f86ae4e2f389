#include "http/form_data.hpp"

#include <algorithm>
#include <cstring>

#include "text/ascii.hpp"

namespace redar {

namespace {

constexpr std::size_t kMaxHeaderBlock = 16 * 1024;
constexpr std::size_t kMaxBoundary = 70;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits `key=value` parameters after a header's first item; quoted values end at the next quote
// (browsers write a quote inside a file name as %22).
template <class Visit>
void parameters(std::string_view rest, Visit visit) {
  while (!rest.empty()) {
    auto semi = rest.find(';');
    // Text before the next semicolon is skipped, including anything left between a closing quote
    // and that semicolon.
    if (semi == std::string_view::npos) return;
    rest.remove_prefix(semi + 1);
    rest = trim(rest);
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) return;
    auto key = trim(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    rest = trim(rest);
    std::string_view value;
    if (!rest.empty() && rest.front() == '"') {
      // The search starts past the opening quote: for "ab" with its quotes, close is 3, the value
      // is the 2 characters from index 1, and 4 are consumed. A semicolon inside quotes therefore
      // stays in the value.
      auto close = rest.find('"', 1);
      if (close == std::string_view::npos) return;
      value = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      // find gives npos, the largest size_t, when no semicolon follows, so min turns that into the
      // end of the text.
      auto end = std::min(rest.find(';'), rest.size());
      value = trim(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    visit(key, value);
  }
}

}  // namespace

std::optional<std::string> FormDataReader::boundary_of(std::string_view media_type) {
  auto semi = media_type.find(';');
  if (semi == std::string_view::npos || !text::iequals(trim(media_type.substr(0, semi)), "multipart/form-data"))
    return std::nullopt;
  std::optional<std::string> boundary;
  parameters(media_type.substr(semi), [&](std::string_view key, std::string_view value) {
    if (text::iequals(key, "boundary") && !boundary) boundary = std::string(value);
  });
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
  return boundary;
}

FormDataReader::FormDataReader(std::string_view boundary, OnPart on_part, OnData on_data, std::size_t scan_size)
    : delimiter_("\r\n--" + std::string(boundary)),
      scan_size_(scan_size),
      on_part_(std::move(on_part)),
      on_data_(std::move(on_data)) {
  // The first delimiter may open the body without the line break before it.
  pending_ = "\r\n";
}

bool FormDataReader::feed(const char* data, std::size_t size) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // the epilogue is ignored
  if (pending_.size() + size < scan_size_) {
    pending_.append(data, size);
    return true;
  }
  // Enough to scan. The new bytes are scanned where they lie; only what is kept from before is
  // joined with their start, so that a delimiter cut between the two is found.
  std::string_view input(data, size);
  if (!pending_.empty()) {
    const auto joined = std::min(size, delimiter_.size());
    pending_.append(data, joined);
    const auto handled = process(pending_, false);
    const auto left = pending_.size() - handled;
    if (left > joined) {
      // Bytes from before are still needed (a part's header block is not complete yet).
      pending_.erase(0, handled);
      pending_.append(data + joined, size - joined);
      pending_.erase(0, process(pending_, false));
      return state_ != State::Failed;
    }
    pending_.clear();
    input.remove_prefix(joined - left);
  }
  const auto handled = process(input, false);
  if (state_ != State::Done && state_ != State::Failed) pending_.assign(input.substr(handled));
  return state_ != State::Failed;
}

bool FormDataReader::finish() {
  if (state_ != State::Done && state_ != State::Failed) process(pending_, true);
  pending_.clear();
  return state_ == State::Done;
}

std::size_t FormDataReader::process(std::string_view input, bool at_end) {
  const std::string_view delim = delimiter_;
  std::size_t pos = 0;
  for (;;) {
    const auto rest = input.substr(pos);
    if (state_ == State::Preamble || state_ == State::Data) {
      // glibc's memmem skips ahead by the delimiter's length; string_view::find stops at every
      // byte that matches the delimiter's first one, which random data holds every 256 bytes.
      const void* hit = ::memmem(rest.data(), rest.size(), delim.data(), delim.size());
      const auto at =
          hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - rest.data()) : std::string_view::npos;
      if (at == std::string_view::npos) {
        // Keep what could still be the start of a delimiter.
        auto safe = rest.size() >= delim.size() ? rest.size() - (delim.size() - 1) : 0;
        if (state_ == State::Data && safe > 0) on_data_(rest.data(), safe);
        pos += safe;
        if (at_end) state_ = State::Failed;
        break;
      }
      if (state_ == State::Data && at > 0) on_data_(rest.data(), at);
      pos += at + delim.size();
      state_ = State::AfterDelimiter;
    } else if (state_ == State::AfterDelimiter) {
      // "--" closes the body; otherwise optional white space, then a line break.
      if (rest.size() < 2) {
        if (at_end) state_ = State::Failed;
        break;
      }
      if (rest.substr(0, 2) == "--") {
        state_ = State::Done;
        pos = input.size();
        break;
      }
      auto eol = rest.find("\r\n");
      if (eol == std::string_view::npos) {
        if (at_end || rest.size() > 256) state_ = State::Failed;
        break;
      }
      if (!trim(rest.substr(0, eol)).empty()) {
        state_ = State::Failed;
        break;
      }
      pos += eol + 2;
      state_ = State::Headers;
    } else if (state_ == State::Headers) {
      auto end = rest.find("\r\n\r\n");
      auto empty_block = rest.substr(0, 2) == "\r\n";  // a part without any header line
      if (end == std::string_view::npos && !empty_block) {
        if (at_end || rest.size() > kMaxHeaderBlock) state_ = State::Failed;
        break;
      }
      auto block = empty_block ? std::string_view() : rest.substr(0, end);
      if (block.size() > kMaxHeaderBlock || !read_headers(block)) {
        state_ = State::Failed;
        break;
      }
      pos += empty_block ? 2 : end + 4;
      // The part's data starts here; the delimiter that ends it includes its line break.
      state_ = State::Data;
    } else {
      break;
    }
  }
  return pos;
}

bool FormDataReader::read_headers(std::string_view block) {
  FormPart part;
  while (!block.empty()) {
    auto eol = std::min(block.find("\r\n"), block.size());
    auto line = block.substr(0, eol);
    block.remove_prefix(std::min(eol + 2, block.size()));
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    auto name = trim(line.substr(0, colon));
    auto value = trim(line.substr(colon + 1));
    if (text::iequals(name, "Content-Disposition")) {
      auto first = trim(value.substr(0, value.find(';')));
      if (!text::iequals(first, "form-data")) continue;
      parameters(value, [&](std::string_view key, std::string_view v) {
        if (text::iequals(key, "name"))
          part.name = std::string(v);
        else if (text::iequals(key, "filename"))
          part.filename = std::string(v);
      });
    } else if (text::iequals(name, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  on_part_(part);
  return true;
}

}  // namespace redar
