#pragma once
// The texts of a resumable upload's request headers: Upload-Metadata (comma-separated pairs of a key
// and its base64 value), Upload-Checksum (an algorithm and the base64 digest of a PATCH's body) and
// the decimal offsets and lengths. Each throws ServiceError(BadInput) on a text it cannot read.
#include <cstdint>
#include <map>
#include <string>

#include "store/content/resumable.hpp"

namespace redar::tus {

// Key to decoded value; a key without a value maps to "". A key given twice is refused.
std::map<std::string, std::string> parse_metadata(const std::string& header);
// "sha1 <base64>" or "sha256 <base64>"; `known` false (and nothing else read) for another algorithm.
content::AppendChecksum parse_checksum(const std::string& header, bool& known);
// Decimal digits only, at most 18 of them (no sign, no space).
std::uint64_t parse_size(const std::string& text, const char* what);

}  // namespace redar::tus
