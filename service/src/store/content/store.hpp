#pragma once
// Where file contents live, seen from the routes: objects named by opaque ids this side makes
// (never by anything a client sent), written once as a stream, read whole or in ranges, removed.
// Two kinds: a directory on the local disk (local.hpp) and an S3 bucket (s3.hpp).
//
// Durability rule for callers: commit the object first, record its id after. An object whose
// row was never written is an orphan; a collector finds those with list() and removes those older
// than a grace period. Uploads still being written are not objects yet (a temporary file, an S3
// multipart upload in progress), so list() never shows them; uploads_in_flight() does.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace redar::content {

using Clock = std::chrono::system_clock;

// Receives an object's bytes in order, a chunk at a time.
using Sink = std::function<void(const char* data, std::size_t size)>;

struct ObjectInfo {
  std::string id;
  std::uint64_t size = 0;
  Clock::time_point modified;
};

// An upload that has begun but was neither committed nor abandoned (its writer may still be at
// work, or may have died). `handle` is what abort_upload() needs besides the id.
struct UploadInFlight {
  std::string id;
  std::string handle;
  Clock::time_point started;
};

// What an upload in flight has done: when the store last saw it make progress (its latest write
// reached the store; its start when none has yet) and the bytes the store holds of it.
struct UploadProgress {
  Clock::time_point last;
  std::uint64_t bytes = 0;
};

// How a browser should save a downloaded object.
struct DownloadAs {
  std::string file_name;
  std::string media_type;
};

// One object being written. Destroying it without commit() abandons it.
class Upload {
 public:
  virtual ~Upload() = default;
  // Takes the next bytes; memory stays bounded whatever the total.
  virtual void write(const char* data, std::size_t size) = 0;
  // Bytes taken so far.
  virtual std::uint64_t size() const = 0;
  // Makes the object durable and returns its id; once it returns, read() finds it.
  virtual std::string commit() = 0;
  // Gives the upload up: nothing durable is left (best effort; an S3 multipart upload that cannot
  // be aborted now shows in uploads_in_flight() for a collector).
  virtual void abandon() = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  virtual std::unique_ptr<Upload> begin_upload() const = 0;
  // Streams the whole object to `sink`; false when there is no such object.
  virtual bool read(const std::string& id, const Sink& sink) const = 0;
  // Streams `length` bytes from `first` on; the range must lie inside the object.
  virtual bool read_range(const std::string& id, std::uint64_t first, std::uint64_t length, const Sink& sink) const = 0;
  // Removes the object; nothing happens when it does not exist.
  virtual void remove(const std::string& id) const = 0;
  // Copies the object (of `size` bytes) to a new, durable object and returns its id, within the
  // store: its bytes never pass through this process where the store can avoid it.
  virtual std::string copy(const std::string& id, std::uint64_t size) const = 0;
  // Every committed object, in no particular order.
  virtual void list(const std::function<void(const ObjectInfo&)>& each) const = 0;
  virtual std::vector<UploadInFlight> uploads_in_flight() const = 0;
  // Nothing when the upload has ended meanwhile (committed or abandoned).
  virtual std::optional<UploadProgress> progress(const UploadInFlight& upload) const = 0;
  virtual void abort_upload(const UploadInFlight& upload) const = 0;
  // A link that fetches the object straight from storage, valid for `ttl`; none when the store
  // cannot make such links (the local disk).
  virtual std::optional<std::string> presigned_get(const std::string& id, const DownloadAs& as,
                                                   std::chrono::seconds ttl) const = 0;
};

// A fresh random object id: 32 lower-case hex digits.
std::string new_object_id();
// Whether `id` has the form of an id new_object_id() makes; only such ids become paths or keys.
bool valid_object_id(const std::string& id);

}  // namespace redar::content
