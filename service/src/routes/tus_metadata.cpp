/*
 * Turns the header texts of resumable uploads into checked values and keeps no state between
 * calls. Metadata values and checksum digests share one strict base64 decoder, and sizes are read
 * digit by digit. Malformed text ends in a throw, while an unknown checksum algorithm is reported
 * through a flag.
 */
#include "routes/tus_metadata.hpp"

#include <sodium.h>

#include "errors.hpp"

namespace redar::tus {

namespace {

[[noreturn]] void bad(const std::string& message) {
  throw ServiceError(ErrorKind::BadInput, message);
}

std::string from_base64(const std::string& text, const char* what) {
  // Decoded bytes never outnumber the base64 characters, so this is room enough; the real length
  // is set below.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // With no ignore set and no end pointer, libsodium fails on stray characters, spaces included,
  // and on missing padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    bad(std::string(what) + " is not base64");
  out.resize(length);
  return out;
}

// Bytes above 0x7f fail whether char is signed or not.
bool key_char(char c) {
  return c > ' ' && c < 0x7f && c != ',';
}

}  // namespace

std::map<std::string, std::string> parse_metadata(const std::string& header) {
  std::map<std::string, std::string> pairs;
  std::size_t at = 0;
  while (at <= header.size()) {
    auto end = header.find(',', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    // Steps past the comma; after the last pair this is size + 1, which ends the loop.
    at = end + 1;
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.erase(pair.begin());
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.pop_back();
    if (pair.empty()) {
      // Reached by a blank header or after a trailing comma; "a,,b" throws instead.
      if (end == header.size()) break;
      bad("Upload-Metadata has an empty pair");
    }
    const auto space = pair.find(' ');
    const std::string key = pair.substr(0, space);
    for (char c : key)
      if (!key_char(c)) bad("Upload-Metadata has a key with a character it cannot hold");
    std::string value;
    if (space != std::string::npos) value = from_base64(pair.substr(space + 1), "an Upload-Metadata value");
    if (!pairs.emplace(key, std::move(value)).second) bad("Upload-Metadata names " + key + " twice");
  }
  return pairs;
}

content::AppendChecksum parse_checksum(const std::string& header, bool& known) {
  const auto space = header.find(' ');
  if (space == std::string::npos || space == 0) bad("Upload-Checksum is not an algorithm and a digest");
  const auto algorithm = header.substr(0, space);
  content::AppendChecksum checksum;
  known = true;
  if (algorithm == "sha1") {
    checksum.algorithm = content::ChecksumAlgorithm::sha1;
  } else if (algorithm == "sha256") {
    checksum.algorithm = content::ChecksumAlgorithm::sha256;
  } else {
    // The digest stays undecoded, so callers must test `known` before using the result.
    known = false;
    return checksum;
  }
  checksum.digest = from_base64(header.substr(space + 1), "the Upload-Checksum digest");
  const std::size_t expected = checksum.algorithm == content::ChecksumAlgorithm::sha1 ? 20 : 32;
  if (checksum.digest.size() != expected) bad("the Upload-Checksum digest has the wrong length");
  return checksum;
}

std::uint64_t parse_size(const std::string& text, const char* what) {
  // Eighteen digits stay below 10^18, so the sum below cannot overflow, even as a signed 64-bit
  // value.
  if (text.empty() || text.size() > 18) bad(std::string(what) + " is not a size");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') bad(std::string(what) + " is not a size");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace redar::tus
