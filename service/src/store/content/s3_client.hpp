#pragma once
// A small S3 client over libcurl: path-style requests to one endpoint, signed with SigV4 by libcurl
// (the payload not hashed: x-amz-content-sha256 UNSIGNED-PAYLOAD), bodies streamed, connections
// kept alive in a pool of curl handles shared by the threads that call it.
//
// Every failure throws S3Error, whose message names the operation, bucket and key, the HTTP status
// and S3's error code (or libcurl's error). Messages never hold the secret key or a signature.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/content/s3_settings.hpp"
#include "store/content/sigv4.hpp"
#include "store/content/store.hpp"

namespace redar::content {

class S3Error : public std::runtime_error {
 public:
  // `status` is 0 when no answer came (a network failure); `code` is S3's error code, if any.
  S3Error(const std::string& message, long status, std::string code)
      : std::runtime_error(message), status_(status), code_(std::move(code)) {}
  long status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  long status_;
  std::string code_;
};

struct S3Object {
  std::string key;
  std::uint64_t size = 0;
  Clock::time_point modified;
};

struct S3ObjectPage {
  std::vector<S3Object> objects;
  std::string next_token;  // empty on the last page
};

struct S3MultipartUpload {
  std::string key;
  std::string upload_id;
  Clock::time_point initiated;
};

struct S3MultipartPage {
  std::vector<S3MultipartUpload> uploads;
  bool truncated = false;
  std::string next_key_marker;
  std::string next_upload_id_marker;
};

struct S3Part {
  int number = 0;
  std::uint64_t size = 0;
  Clock::time_point modified;
};

struct S3PartPage {
  std::vector<S3Part> parts;
  bool truncated = false;
  int next_part_number_marker = 0;
};

// Inclusive byte positions, as in Range: bytes=first-last.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

class S3Client {
 public:
  explicit S3Client(S3Settings settings);
  ~S3Client();
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  bool bucket_exists(const std::string& bucket) const;
  // Creates the bucket; one this user already owns is fine.
  void create_bucket(const std::string& bucket) const;

  void put_object(const std::string& bucket, const std::string& key, std::string_view body) const;
  // A conditional PUT: only while the object's ETag is `if_match`, or, with `if_match` empty, only
  // when there is no such object yet (If-None-Match: *). The new ETag; nothing when the condition
  // failed (HTTP 412).
  std::optional<std::string> put_object_if(const std::string& bucket, const std::string& key, std::string_view body,
                                           const std::string& if_match) const;
  // A small object whole (an answer body, at most a few MiB) with its ETag; nothing when it does not exist.
  std::optional<std::pair<std::string, std::string>> get_small_object(const std::string& bucket,
                                                                      const std::string& key) const;
  // Streams the object (or the range) to `sink`; false when the object does not exist.
  bool get_object(const std::string& bucket, const std::string& key, const std::optional<ByteRange>& range,
                  const Sink& sink) const;
  void delete_object(const std::string& bucket, const std::string& key) const;
  // One page of ListObjectsV2 (`token` empty for the first).
  S3ObjectPage list_objects(const std::string& bucket, const std::string& prefix, const std::string& token,
                            int max_keys) const;

  std::string create_multipart_upload(const std::string& bucket, const std::string& key) const;
  // Sends part `number` (from 1); returns its ETag.
  std::string upload_part(const std::string& bucket, const std::string& key, const std::string& upload_id, int number,
                          std::string_view body) const;
  // `etags` in part order, the first for part 1.
  void complete_multipart_upload(const std::string& bucket, const std::string& key, const std::string& upload_id,
                                 const std::vector<std::string>& etags) const;
  void abort_multipart_upload(const std::string& bucket, const std::string& key, const std::string& upload_id) const;
  // CopyObject within the bucket (objects up to 5 GiB).
  void copy_object(const std::string& bucket, const std::string& source_key, const std::string& key) const;
  // UploadPartCopy: part `number` of the upload is bytes first..last (inclusive) of the source;
  // returns its ETag.
  std::string upload_part_copy(const std::string& bucket, const std::string& key, const std::string& upload_id,
                               int number, const std::string& source_key, std::uint64_t first,
                               std::uint64_t last) const;
  // One page of ListMultipartUploads (markers empty for the first).
  S3MultipartPage list_multipart_uploads(const std::string& bucket, const std::string& prefix,
                                         const std::string& key_marker, const std::string& upload_id_marker,
                                         int max_uploads) const;

  // One page of ListParts (`part_number_marker` 0 for the first); nothing when there is no such
  // upload (completed or aborted meanwhile).
  std::optional<S3PartPage> list_parts(const std::string& bucket, const std::string& key, const std::string& upload_id,
                                       int part_number_marker, int max_parts) const;

  // A GET link for the object that needs no credentials, valid for `expires` from `now`; `params`
  // are signed with it (response-content-disposition and the like).
  std::string presigned_get_url(const std::string& bucket, const std::string& key, const QueryParams& params,
                                std::chrono::seconds expires, Clock::time_point now = Clock::now()) const;

  const S3Settings& settings() const { return settings_; }

 private:
  class Handles;
  struct Exchange;
  struct Reply {
    long status = 0;
    std::string body;  // the answer's body, unless it went to a sink
    std::string etag;
  };

  // Sends one request and returns the answer; throws S3Error on a network failure or when the
  // status is not 2xx (and not in `accepted`).
  Reply send(Exchange& exchange) const;

  S3Settings settings_;
  std::string host_;  // the endpoint's host[:port], as in the Host header
  std::unique_ptr<Handles> handles_;
};

}  // namespace redar::content
