#pragma once
// Resumable uploads in an S3 bucket, beside S3Store's objects:
//   <prefix><object id>                    the content object, made by a multipart upload begun at begin()
//   <prefix>uploads/<id>/state             length, offset, parts with their ETags, the tail's key, SHA-256 state
//   <prefix>uploads/<id>/tail-<random>     the bytes after the last full part (less than a part)
// An append takes up the tail, sends each full part as it fills (at most one part in memory) and, at
// commit, writes the rest as a new tail object and then the state that names it, with If-Match on
// the ETag the state had when the append began (an append without a checksum also writes the state
// after each part it sends, so that a crash loses only the part being filled; each such state is
// the If-Match of the next): the state is the commit point, so an instance that
// reads it finds the parts and the tail it names, and of two appends only one commits. Tails and
// parts no state names (an append that did not commit) are replaced by the next append, dropped by
// the completion, or removed with the upload by abort().
//
// The multipart upload shows among S3Store::uploads_in_flight() under the content object's key; a
// collector must leave those that list() names to the expiry of resumable uploads.
#include <cstddef>
#include <mutex>
#include <set>

#include "store/content/resumable.hpp"
#include "store/content/s3_client.hpp"
#include "store/content/s3_settings.hpp"

namespace redar::content {

class S3ResumableStore : public ResumableStore {
 public:
  // `part_size`: at least S3's 5 MiB minimum.
  S3ResumableStore(const S3Client& client, S3Location location, std::size_t part_size = 8 * 1024 * 1024);

  // std::length_error for a length over S3's 10,000 parts.
  ResumableInfo begin(const std::string& id, std::uint64_t length) const override;
  std::unique_ptr<Append> append(const std::string& id, std::uint64_t offset,
                                 std::optional<AppendChecksum> checksum = std::nullopt) const override;
  std::optional<ResumableInfo> info(const std::string& id) const override;
  FinishedUpload finish(const std::string& id) const override;
  void abort(const std::string& id) const override;
  std::vector<ResumableInfo> list() const override;

  // Where the upload's state and tails live: <prefix>uploads/<id>/.
  std::string staging_prefix(const std::string& id) const;

 private:
  class S3Append;
  class Busy;
  struct Read;

  std::optional<Read> read_state(const std::string& id) const;
  std::string object_key(const std::string& object_id) const;
  void remove_staged(const std::string& id, const std::string& keep = {}) const;

  const S3Client& client_;
  S3Location location_;
  std::size_t part_size_;
  // Uploads an append or finish of this instance is at work on.
  mutable std::mutex busy_mutex_;
  mutable std::set<std::string> busy_;
};

}  // namespace redar::content
