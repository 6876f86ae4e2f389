/*
 * Answers requests for the embedded UI with a body, a media type and, for documents, a content
 * security policy if one is configured. handleContentRequest() cuts the URL down with
 * requestPath(), and resolveAsset() decodes the path, tries several table keys and unpacks the
 * first usable entry. HTML is made valid UTF-8 before extendPolicy() works on it; the text and
 * policy that call returns belong together and must be sent as a pair. Nothing is kept between
 * requests.
 */
#include "redar/runtime/content.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "redar/runtime/secure_random.hpp"

namespace redar::rt {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The pointer leads into the table's own entries, so it is valid only as long as they are.
const AssetEntry* AssetTable::find(std::string_view key) const {
  for (const auto& entry : entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Starts with the hashes shared by every document and appends those of each entry with this key.
// The views refer to the table's text, which must outlive them.
std::vector<std::string_view> AssetTable::scriptHashesFor(std::string_view documentKey) const {
  std::vector<std::string_view> hashes(scriptHashesForEveryDocument.begin(), scriptHashesForEveryDocument.end());
  for (const auto& document : scriptHashesPerDocument) {
    if (document.key == documentKey)
      hashes.insert(hashes.end(), document.scriptHashes.begin(), document.scriptHashes.end());
  }
  return hashes;
}

// The name must match in exact letter case, and the first match wins.
const std::string* ContentResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string toValidUtf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    int need = 0;
    // These bounds hold for the first continuation byte only. The narrower ones below refuse
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4); later bytes return
    // to the full range.
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < need && j < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[j]);
      if (next < lower || next > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append(kReplacement);  // the valid prefix of a broken sequence becomes one replacement
    }
    // The byte that broke a sequence is not consumed but read again as a new lead, so E2 82 41
    // gives one U+FFFD and then "A".
    i = j;
  }
  return out;
}

// A percent sign without two hex digits behind it stays as it is. The UTF-8 check waits until all
// bytes are decoded, because one character may span several escapes, as "%C3%A9" does.
std::string percentDecode(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2])));
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  return toValidUtf8(bytes);
}

std::string requestPath(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  if (url.substr(0, kInternalOrigin.size()) != kInternalOrigin) return {};
  return std::string(url.substr(kInternalOrigin.size()));
}

std::optional<std::string> brotliDecompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::size_t availableIn = compressed.size();
  const std::uint8_t* nextIn = compressed.data();
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::optional<std::string> result;
  for (;;) {
    // The output window is reset in each round, since the bytes produced are already appended to
    // out. The input pointer and count carry over, so decoding continues where it stopped.
    std::size_t availableOut = buffer.size();
    std::uint8_t* nextOut = buffer.data();
    const auto status = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(nextOut - buffer.data()));
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (status == BROTLI_DECODER_RESULT_SUCCESS && availableIn == 0) result = std::move(out);
    break;  // success with trailing bytes, an error, or a truncated stream: damaged
  }
  BrotliDecoderDestroyInstance(state);
  return result;
}

Result<ResolvedAsset> resolveAsset(const AssetTable& table, const ContentPolicy& policy, std::string_view rawPath) {
  // One trailing slash is dropped, so "/" becomes empty and stands for index.html, and "/docs/" is
  // looked up like "/docs".
  if (endsWith(rawPath, "/")) rawPath.remove_suffix(1);
  const std::string path = percentDecode(rawPath);
  std::string name = path.empty() ? std::string("index.html") : path;
  if (!path.empty() && name.front() == '/') name.erase(0, 1);

  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html" and finally "/index.html",
  // so an unknown path still receives the main document.
  const std::array<std::string, 4> candidates{"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                              "/index.html"};
  for (const auto& key : candidates) {
    const AssetEntry* entry = table.find(key);
    if (entry == nullptr) continue;
    auto bytes = brotliDecompress(entry->compressed);
    if (!bytes) continue;  // a damaged entry counts as absent

    ResolvedAsset asset;
    if (endsWith(key, ".html")) {
      asset.body = toValidUtf8(*bytes);
      if (policy.contentSecurityPolicy) {
        if (policy.extend) {
          // The hashes are looked up by the key that was found, not by the requested path, so
          // "/docs" served from "/docs.html" gets the hashes of "/docs.html".
          const auto hashes = table.scriptHashesFor(key);
          auto extended = extendPolicy(*policy.contentSecurityPolicy, asset.body, hashes);
          asset.body = std::move(extended.text);
          asset.policy = std::move(extended.policy);
        } else {
          asset.policy = *policy.contentSecurityPolicy;
        }
      }
    } else {
      asset.body = std::move(*bytes);
    }
    asset.mediaType = mediaTypeFor(name, asset.body);
    return asset;
  }
  // Reached only when even "/index.html" is absent or damaged.
  return fail("asset not found: " + path);
}

ContentResponse handleContentRequest(const AssetTable& table, const ContentPolicy& policy, std::string_view url) {
  ContentResponse response;
  const std::string origin(kInternalOrigin);
  auto asset = resolveAsset(table, policy, requestPath(url));
  if (!asset) {
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}};
    response.body = asset.error().message;
    return response;
  }
  response.headers = {{"Content-Type", asset->mediaType}, {"Access-Control-Allow-Origin", origin}};
  // The header is added only when resolveAsset() set a policy, which it does for HTML with a
  // configured policy.
  if (asset->policy) response.headers.emplace_back("Content-Security-Policy", *asset->policy);
  response.body = std::move(asset->body);
  return response;
}

}  // namespace redar::rt
