#pragma once
// File contents as objects in an S3 bucket, keyed <prefix><id> with ids this side makes.
//
// An upload of at most one part is held in memory and sent as one PUT at commit (atomic: the
// object appears whole or not at all). A larger one becomes a multipart upload as soon as a second
// part begins: each full part is sent in the background while the next is gathered, so memory stays
// at two parts whatever the file size; commit sends the last part and completes the upload,
// abandon aborts it.
// An S3 multipart upload in progress is no object, so list() never shows an upload in flight;
// uploads_in_flight() lists them (ListMultipartUploads) for a collector to abort old ones.
#include <cstddef>
#include <memory>
#include <string>

#include "store/content/s3_client.hpp"
#include "store/content/s3_settings.hpp"
#include "store/content/store.hpp"

namespace redar::content {

struct S3StoreOptions {
  // Bytes per multipart part, and the size from which an upload is multipart (S3 takes parts of at
  // least 5 MiB but the last, and at most 10,000 parts: 80 GiB at 8 MiB).
  std::size_t part_size = 8 * 1024 * 1024;
  // Keys per listing request (S3 allows at most 1000).
  int list_page_size = 1000;
  // The largest object copied by one CopyObject (S3 copies at most 5 GiB so), and the parts of a
  // larger copy (UploadPartCopy; at least 5 MiB but the last).
  std::uint64_t max_copy_size = 5ull * 1024 * 1024 * 1024;
  std::uint64_t copy_part_size = 1ull * 1024 * 1024 * 1024;
};

class S3Store : public Store {
 public:
  static constexpr std::size_t kMinPartSize = 5 * 1024 * 1024;
  static constexpr int kMaxParts = 10000;

  // Creates the bucket when it does not exist yet.
  S3Store(S3Settings settings, S3Location location, S3StoreOptions options = {});

  std::unique_ptr<Upload> begin_upload() const override;
  bool read(const std::string& id, const Sink& sink) const override;
  bool read_range(const std::string& id, std::uint64_t first, std::uint64_t length, const Sink& sink) const override;
  void remove(const std::string& id) const override;
  // CopyObject up to the options' max_copy_size, else a multipart upload of UploadPartCopy parts:
  // the bytes stay in the object store.
  std::string copy(const std::string& id, std::uint64_t size) const override;
  void list(const std::function<void(const ObjectInfo&)>& each) const override;
  // Multipart uploads in progress under the prefix; the handle is the S3 upload id.
  std::vector<UploadInFlight> uploads_in_flight() const override;
  // The latest part's LastModified (ListParts), or the upload's start when no part has arrived.
  std::optional<UploadProgress> progress(const UploadInFlight& upload) const override;
  void abort_upload(const UploadInFlight& upload) const override;
  // A GET link that saves the file as `as.file_name` with the media type `as.media_type`.
  std::optional<std::string> presigned_get(const std::string& id, const DownloadAs& as,
                                           std::chrono::seconds ttl) const override;

  const S3Client& client() const { return client_; }
  const S3Location& location() const { return location_; }
  // The object key of a content id; throws std::invalid_argument for anything but a content id.
  std::string key_of(const std::string& id) const;

 private:
  class S3Upload;

  S3Client client_;
  S3Location location_;
  S3StoreOptions options_;
};

// The Content-Disposition value that saves a download as `file_name`: an ASCII stand-in in
// filename= and the exact name (UTF-8, percent-encoded) in filename*=.
std::string attachment_disposition(const std::string& file_name);

}  // namespace redar::content
