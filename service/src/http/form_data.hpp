#pragma once
// A streaming reader of multipart/form-data bodies: parts' headers and data are handed on as the
// bytes arrive, so that a part of any size passes through a small, fixed amount of memory.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace redar {

struct FormPart {
  std::string name;          // empty when the part has no form-data disposition with a name
  std::string filename;      // as sent, between the quotes
  std::string content_type;  // as sent, or empty
};

class FormDataReader {
 public:
  using OnPart = std::function<void(const FormPart&)>;
  using OnData = std::function<void(const char* data, std::size_t size)>;

  // The boundary of a multipart/form-data media type, or nullopt when it has no usable one.
  static std::optional<std::string> boundary_of(std::string_view media_type);

  // Bytes are gathered up to `scan_size` before they are scanned, so that a part's data goes on in
  // large pieces; a piece at least that large is scanned where it lies, without a copy.
  static constexpr std::size_t kScanSize = 256 * 1024;
  FormDataReader(std::string_view boundary, OnPart on_part, OnData on_data, std::size_t scan_size = kScanSize);

  // Takes the next bytes of the body; false once the body is known to be malformed.
  bool feed(const char* data, std::size_t size);
  // After the last byte: true when the body was well-formed up to its closing delimiter.
  bool finish();

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Data, Done, Failed };
  // Handles what it can of `input`; the number of bytes handled (the rest is needed again, with
  // the bytes after it).
  std::size_t process(std::string_view input, bool at_end);
  bool read_headers(std::string_view block);

  std::string delimiter_;  // CRLF "--" boundary
  std::size_t scan_size_;
  OnPart on_part_;
  OnData on_data_;
  std::string pending_;  // bytes kept for the next scan
  State state_ = State::Preamble;
};

}  // namespace redar
