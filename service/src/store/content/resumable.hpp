#pragma once
// Resumable uploads (the storage under tus): an upload begun with its declared length takes its bytes
// in appends at the offset it has reached, any number of requests apart and through any instance on
// the same store, and is finished into an ordinary content object (store.hpp) exactly once.
//
// Durability: once Append::commit() returns, the bytes it took are durable, and so are the offset
// and the SHA-256 state that covers them (they are written together, after the bytes), so an
// acknowledged offset survives a crash of the process or the machine; bytes an append took but never
// committed are forgotten and the offset stays where it was. An append without a checksum also makes
// what it took durable along the way (every few MiB on the local disk, at each part on S3), so that
// a crash in a long append loses only its last bytes: the offset moves on under it, and bytes
// past the last such checkpoint are forgotten. An append with a checksum keeps nothing of itself
// unless it commits whole and matching.
//
// Exclusion: one append at a time per upload. A second append begun while one is under way (in this
// process or, on the same store, in another) fails with UploadConflict, and so does an append whose
// offset is not the upload's (tus answers both 409). The local store takes an flock on the upload's
// data file; the S3 store writes its state object with If-Match on the ETag it read when the append
// began, so of two appends at one offset only one commits. The S3 store cannot stop a losing append
// from sending a part under the same part number before it loses: with the same bytes (a retry) the
// part is the same; with other bytes finish() fails. The route layer is expected to serialise the
// appends of one upload across instances on its metadata row as well.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/content/store.hpp"

namespace redar::content {

// The offset given is not the upload's, or another append is under way.
class UploadConflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An append's bytes do not have the checksum the client sent; nothing of them was kept.
class ChecksumMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No upload with that id (never begun, aborted or expired).
class UploadNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ChecksumAlgorithm { sha1, sha256 };

// The digest a client sent for the bytes of one append (raw bytes, not base64).
struct AppendChecksum {
  ChecksumAlgorithm algorithm = ChecksumAlgorithm::sha256;
  std::string digest;
};

struct ResumableInfo {
  std::string id;
  std::uint64_t length = 0;  // declared at begin()
  std::uint64_t offset = 0;  // durable bytes
  // The content object the upload becomes (chosen at begin(), so that a repeated finish() names the
  // same one); it exists once `finished`.
  std::string object_id;
  bool finished = false;
  Clock::time_point last_progress;  // the latest begin, commit or finish
};

struct FinishedUpload {
  std::string object_id;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// One append: bytes in order, then commit() or destruction (nothing kept since its last checkpoint;
// with a checksum, nothing at all).
class Append {
 public:
  virtual ~Append() = default;
  // Takes the next bytes; throws std::length_error past the declared length. Memory stays bounded.
  virtual void write(const char* data, std::size_t size) = 0;
  // Checks the checksum (ChecksumMismatch, nothing kept), makes the bytes, offset and hash state
  // durable and returns the new offset.
  virtual std::uint64_t commit() = 0;
};

class ResumableStore {
 public:
  virtual ~ResumableStore() = default;
  // `id` is a new_object_id() the caller made; UploadConflict when it exists already.
  virtual ResumableInfo begin(const std::string& id, std::uint64_t length) const = 0;
  // UploadConflict for another offset or an append under way, UploadNotFound, std::logic_error
  // for a finished upload.
  virtual std::unique_ptr<Append> append(const std::string& id, std::uint64_t offset,
                                         std::optional<AppendChecksum> checksum = std::nullopt) const = 0;
  // The upload as the store holds it now; nothing when there is none.
  virtual std::optional<ResumableInfo> info(const std::string& id) const = 0;
  // Makes the content object of an upload whose offset has reached its length and returns it with
  // the content's SHA-256 (from the saved hash state; the content is not read again). A repeated
  // call returns the same; the upload stays listed (finished) until abort() removes it.
  // std::logic_error before the last byte.
  virtual FinishedUpload finish(const std::string& id) const = 0;
  // Removes the upload and everything staged for it; a finished upload's content object stays
  // (the caller's row names it). Nothing happens when there is no such upload.
  virtual void abort(const std::string& id) const = 0;
  // Every upload, finished or not, for a collector to abort those without progress for too long.
  virtual std::vector<ResumableInfo> list() const = 0;
};

}  // namespace redar::content
