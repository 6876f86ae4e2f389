#pragma once
// Where the S3 store keeps objects and how it reaches the endpoint.
#include <string>
#include <string_view>

namespace redar::content {

// An S3 endpoint and the credentials of one user (path-style requests, SigV4).
struct S3Settings {
  std::string endpoint;  // scheme://host[:port], no path
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
};

// Reads AWS_ENDPOINT_URL, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_REGION; throws
// std::runtime_error naming the first one that is missing or empty.
S3Settings s3_settings_from_environment();

// A bucket and a key prefix inside it ("" or ending in '/').
struct S3Location {
  std::string bucket;
  std::string prefix;
};

// Parses s3://BUCKET or s3://BUCKET/PREFIX; throws std::invalid_argument when the bucket is not a
// valid S3 bucket name (3-63 of a-z 0-9 . -, starting and ending with a letter or digit) or the
// prefix holds anything but letters, digits and - _ . / (no empty, "." or ".." segment).
S3Location parse_s3_location(std::string_view text);

}  // namespace redar::content
