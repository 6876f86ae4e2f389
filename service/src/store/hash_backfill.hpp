#pragma once
// Content hashes for files stored before the service kept them: each file's content is streamed
// from the content store once and its hash recorded.
#include <cstddef>

#include "store/content/store.hpp"
#include "store/metadata/metadata.hpp"

namespace redar {

// Hashes every file that has no content hash yet; returns how many got one. A file whose content
// cannot be read is left without a hash (and logged) rather than stopping the service.
std::size_t hash_stored_files(MetadataStore& metadata, const content::Store& content);

}  // namespace redar
