#pragma once
// Conditional changes: the version a request's If-Match names, and the refusal when the item has
// another one (412 with the current item).
#include <cstdint>
#include <optional>

#include "http/message.hpp"
#include "store/metadata/metadata.hpp"

namespace redar {

// The version of `If-Match: "<version>"`; none without the header or for `*` (any version). A
// value that names no version of this service (a list, a weak or malformed tag) is a version no
// item has, so the change is refused.
std::optional<std::int64_t> if_match_version(const http::Request& req);

// The ServiceError(VersionMismatch) for a change refused on its version, with the current item.
[[noreturn]] void refuse_version(const VersionMismatch& e);

}  // namespace redar
