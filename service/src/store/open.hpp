#pragma once
// Opens the metadata and content stores that the command line names: SQLite and a content
// directory in the data directory by default, PostgreSQL and an S3 bucket when given. A setting
// that is wrong or unreachable throws std::runtime_error with one line naming it.
#include <cstddef>
#include <memory>

#include "cli.hpp"
#include "store/content/resumable.hpp"
#include "store/content/store.hpp"
#include "store/metadata/metadata.hpp"

namespace redar::storage {

// With `connections` pooled database connections (one per thread that may use the store at once).
std::unique_ptr<MetadataStore> open_metadata(const cli::StorageOptions& options, std::size_t connections);
std::unique_ptr<content::Store> open_content(const cli::StorageOptions& options);
// The resumable uploads beside `content` (which open_content made from the same options): in the
// data directory, or in the same bucket and prefix through the same S3 client.
std::unique_ptr<content::ResumableStore> open_resumable(const cli::StorageOptions& options,
                                                        const content::Store& content);

}  // namespace redar::storage
