#pragma once
// Opens the metadata and content stores that the command line names: SQLite and a content
// directory in the data directory by default, PostgreSQL and an S3 bucket when given. A setting
// that is wrong or unreachable throws std::runtime_error with one line naming it.
#include <cstddef>
#include <memory>

#include "cli.hpp"
#include "store/content/store.hpp"
#include "store/metadata/metadata.hpp"

namespace redar::storage {

// With `connections` pooled database connections (one per thread that may use the store at once).
std::unique_ptr<MetadataStore> open_metadata(const cli::StorageOptions& options, std::size_t connections);
std::unique_ptr<content::Store> open_content(const cli::StorageOptions& options);

}  // namespace redar::storage
