/*
 * Builds the query string of an AWS Signature Version 4 presigned request, so the link itself
 * carries the authorization. presign_query adds the signing parameters to the caller's own, has
 * canonical_query encode and sort them, and signs a text made from that query, the method, path
 * and headers. The signature is appended last, since it covers all that precedes it. Nothing is
 * shared between calls; the result depends on the request alone, its `now` included.
 */
#include "store/content/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

#include "text/time_text.hpp"

namespace redar::content {

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

// Returns the raw digest bytes, not hex, because presign_query feeds each result back in as the
// next key.
std::string hmac_sha256(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), digest, &size))
    throw std::runtime_error("HMAC-SHA256 failed");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 shifts to a valid digit index: 0xC3 becomes %C3.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || (keep_slash && c == '/');
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string canonical_query(const QueryParams& params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size());
  for (const auto& [name, value] : params) encoded.emplace_back(uri_encode(name), uri_encode(value));
  // Sorted after encoding, as SigV4 orders the encoded names, and as pairs rather than joined
  // text: "a" comes before "a-b", whereas "a-b=" would come before "a=".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + '=' + value;
  }
  return out;
}

std::string presign_query(const PresignRequest& request) {
  if (request.expires.count() < 1 || request.expires.count() > 604800)
    throw std::invalid_argument("a presigned link must expire within 1 second to 7 days");
  const auto date = text::sigv4_date(request.now);
  const auto stamp = text::sigv4_stamp(request.now);
  const auto scope = date + "/" + request.region + "/" + request.service + "/aws4_request";

  QueryParams params = request.params;
  params.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  params.emplace_back("X-Amz-Credential", request.access_key_id + "/" + scope);
  params.emplace_back("X-Amz-Date", stamp);
  params.emplace_back("X-Amz-Expires", std::to_string(request.expires.count()));
  // Ordered by name alone: a name that begins another ("x-amz-copy-source", "x-amz-copy-source-range")
  // comes first.
  auto headers = request.headers;
  // Header names are signed as given, so callers must pass them in lowercase, as SigV4 requires.
  headers.emplace_back("host", request.host);
  std::sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string signed_headers, canonical_headers;
  for (const auto& [name, value] : headers) {
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
    canonical_headers += name + ":" + value + "\n";
  }
  // Must be added before the query is built, since the signature has to cover the list of signed
  // headers too.
  params.emplace_back("X-Amz-SignedHeaders", signed_headers);
  const auto query = canonical_query(params);

  // Each canonical header already ends in a line feed; the extra one makes the blank line SigV4
  // expects. The path goes in unchanged, so it must arrive already encoded.
  const auto canonical_request = request.method + "\n" + request.path + "\n" + query + "\n" + canonical_headers + "\n" +
                                 signed_headers + "\nUNSIGNED-PAYLOAD";
  const auto string_to_sign = "AWS4-HMAC-SHA256\n" + stamp + "\n" + scope + "\n" + sha256_hex(canonical_request);
  // The signing key is chained through date, region and service, so it holds only for that scope.
  auto key = hmac_sha256("AWS4" + request.secret_access_key, date);
  key = hmac_sha256(key, request.region);
  key = hmac_sha256(key, request.service);
  key = hmac_sha256(key, "aws4_request");
  const auto signature = hmac_sha256(key, string_to_sign);
  return query + "&X-Amz-Signature=" + hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

}  // namespace redar::content
