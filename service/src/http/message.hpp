#pragma once
// The service's own request and answer, as the routes see them: no HTTP library type appears here,
// so that only the few files of the connection layer pay for the library's headers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.hpp"

namespace redar::http {

// Header names compare without regard to case.
using Headers = std::multimap<std::string, std::string, text::ILess>;

struct Request {
  std::string method;
  std::string path;                                // percent-decoded, without the query
  std::multimap<std::string, std::string> params;  // the query, decoded ('+' is a space)
  Headers headers;
  std::string remote_addr;
  int local_port = 0;
  bool secure = false;               // came over TLS
  std::vector<std::string> matches;  // the route pattern's captures; [0] is the whole path
  std::string body;                  // the body of a route that takes it whole (a small JSON object)

  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const { return headers.find(name) != headers.end(); }
  std::string param(std::string_view name) const;
  bool has_param(std::string_view name) const { return params.find(std::string(name)) != params.end(); }
};

// Bytes of an answer read piece by piece from where they are kept (a file, an object store).
// read() may block on a disk or a network: the connection layer calls it on a worker thread, one call
// at a time per answer, never on an I/O thread.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to `size` bytes at `offset` into `out`; how many were read (fewer only at the end). Throws on failure.
  virtual std::size_t read(std::uint64_t offset, char* out, std::size_t size) = 0;
  // All `size` bytes at `offset`, only if they are at hand without blocking (a file's pages already in
  // memory): true when read. Called on an I/O thread; false sends the piece to read() on a worker.
  virtual bool read_at_hand(std::uint64_t /*offset*/, char* /*out*/, std::size_t /*size*/) { return false; }
};

// An open file as a source (pread); the descriptor is closed with the source. What the page cache
// holds is read at once on the I/O thread (RWF_NOWAIT), which saves two hand-offs between threads
// per piece; only what must come from the disk goes to a worker.
class FileSource : public BodySource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::size_t read(std::uint64_t offset, char* out, std::size_t size) override;
  bool read_at_hand(std::uint64_t offset, char* out, std::size_t size) override;

 private:
  int fd_;
};

// An answer read from a source from `offset` for `length` bytes of its `size`.
struct SourceBody {
  std::shared_ptr<BodySource> source;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class Deferred;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::optional<SourceBody> file;  // instead of `body`, for downloads
  bool close = false;              // end the connection after this answer
  // Set instead of an answer by a handler whose answer waits (http/deferred.hpp); only for a
  // request without a body.
  std::shared_ptr<Deferred> deferred;

  void set_header(std::string_view name, std::string value);
  std::string header(std::string_view name) const;
  // Answers with the file's bytes (taking the descriptor); the layer applies a Range request.
  void send_file(int fd, std::uint64_t size, std::string content_type);
  // Answers with `size` bytes from `source`; the layer applies a Range request.
  void send_source(std::shared_ptr<BodySource> source, std::uint64_t size, std::string content_type);
};

// A request body handed over as it arrives, one piece at a time, each on a worker thread (never two
// at once). The connection reads the next piece only once the previous one is handled.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // False to stop reading: the answer comes from finish() and the connection then ends.
  virtual bool feed(const char* data, std::size_t size) = 0;
  // After the last piece (`complete`), or when reading stopped early or failed.
  virtual void finish(bool complete, Response& res) = 0;
};

}  // namespace redar::http
