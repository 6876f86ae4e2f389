#pragma once
// AWS Signature Version 4 in the query string (a presigned request), for links a browser follows
// without credentials. Requests the service sends itself are signed by libcurl instead.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace redar::content {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes everything but A-Z a-z 0-9 - _ . ~ (and '/' when `keep_slash`), as SigV4 wants.
std::string uri_encode(std::string_view text, bool keep_slash = false);

// The query string in canonical form: parameters sorted by encoded name then value, each written
// name=value (also with an empty value).
std::string canonical_query(const QueryParams& params);

struct PresignRequest {
  std::string method = "GET";
  std::string host;    // as sent in the Host header (with the port when it is not the scheme's)
  std::string path;    // already encoded, starting with '/'
  QueryParams params;  // extra parameters, signed too
  // Headers signed beside host (lower-case names): the request must carry them with these values.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::string service = "s3";
  std::chrono::system_clock::time_point now;
  std::chrono::seconds expires{3600};
};

// Returns the query string (without '?') that makes the request valid for `expires` from `now`:
// the extra parameters plus X-Amz-Algorithm, -Credential, -Date, -Expires, -SignedHeaders (host and
// the request's headers, ordered by name) and -Signature.
std::string presign_query(const PresignRequest& request);

}  // namespace redar::content
