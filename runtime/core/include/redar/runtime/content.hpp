// Serving the embedded UI content on the internal origin, with the content security policy
// extended by the nonces and hashes the served document needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "redar/runtime/result.hpp"

namespace redar::rt {

inline constexpr std::string_view kInternalScheme = "redar";
inline constexpr std::string_view kInternalOrigin = "redar://localhost";
inline constexpr std::string_view kScriptNoncePlaceholder = "__REDAR_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__REDAR_STYLE_NONCE__";

// One file of the built UI: key "/relative/path", bytes compressed with Brotli.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

// Script hash sources ("'sha256-…'") that belong to one document only.
struct DocumentHashes {
  std::string_view key;
  std::span<const std::string_view> scriptHashes;
};

// The constant table the build generates from the content directory.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> scriptHashesForEveryDocument;
  std::span<const DocumentHashes> scriptHashesPerDocument;

  const AssetEntry* find(std::string_view key) const;
  std::vector<std::string_view> scriptHashesFor(std::string_view documentKey) const;
};

struct ContentPolicy {
  std::optional<std::string> contentSecurityPolicy;
  bool extend = true;
};

struct ContentResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  const std::string* header(std::string_view name) const;
};

struct ResolvedAsset {
  std::string body;
  std::string mediaType;
  std::optional<std::string> policy;  // for a document: the Content-Security-Policy to send
};

struct ExtendedDocument {
  std::string text;    // placeholders replaced by nonces
  std::string policy;  // the policy for the header
};

ContentResponse handleContentRequest(const AssetTable& table, const ContentPolicy& policy, std::string_view url);
Result<ResolvedAsset> resolveAsset(const AssetTable& table, const ContentPolicy& policy, std::string_view path);
ExtendedDocument extendPolicy(std::string_view configuredPolicy, std::string_view document,
                              std::span<const std::string_view> scriptHashes);

// Helpers, exposed for tests and tools.
std::string requestPath(std::string_view url);     // the raw path of a request URL (cut at ?/#, origin removed)
std::string percentDecode(std::string_view path);  // %XX decoding, invalid UTF-8 → U+FFFD
std::string toValidUtf8(std::string_view bytes);   // invalid sequences → U+FFFD
std::optional<std::string> brotliDecompress(std::span<const std::uint8_t> compressed);
std::string mediaTypeFor(std::string_view name, std::string_view body);

}  // namespace redar::rt
