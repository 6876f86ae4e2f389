/*
 * Maps the storage options to concrete stores and reports a failure to open as one
 * std::runtime_error line that starts with the option at fault. A database URL or a content
 * location, when not empty, selects PostgreSQL or S3; otherwise the data directory serves, and it
 * is ensured before a store opens in it. open_content comes before open_resumable, which takes its
 * result and picks the matching kind.
 */
#include "store/open.hpp"

#include <stdexcept>

#include "store/content/local.hpp"
#include "store/content/resumable_local.hpp"
#include "store/content/resumable_s3.hpp"
#include "store/content/s3.hpp"
#include "store/data_dir.hpp"
#include "store/metadata/postgres/postgres_store.hpp"
#include "store/metadata/sqlite/sqlite_store.hpp"

namespace redar::storage {

std::unique_ptr<MetadataStore> open_metadata(const cli::StorageOptions& options, std::size_t connections) {
  if (!options.database.empty()) {
    try {
      return std::make_unique<PostgresMetadataStore>(options.database, connections, "--database");
    } catch (const db::Error& e) {
      // Rethrown as a plain runtime_error, so callers need not know db::Error. No prefix is added
      // here, since the store was given the option's name.
      throw std::runtime_error(e.what());
    }
  }
  data_dir::ensure(options.data_dir);
  try {
    return std::make_unique<SqliteMetadataStore>(data_dir::database(options.data_dir).string(), connections);
  } catch (const db::Error& e) {
    throw std::runtime_error("--data-dir " + options.data_dir.string() + ": " + e.what());
  }
}

std::unique_ptr<content::Store> open_content(const cli::StorageOptions& options) {
  if (options.content.empty()) {
    data_dir::ensure(options.data_dir);
    return std::make_unique<content::LocalStore>(options.data_dir);
  }
  content::S3Location location;
  try {
    location = content::parse_s3_location(options.content);
  } catch (const std::exception& e) {
    throw std::runtime_error("--content " + options.content + ": " + e.what());
  }
  content::S3Settings settings;
  try {
    settings = content::s3_settings_from_environment();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("--content needs the S3 endpoint and keys: ") + e.what());
  }
  try {
    return std::make_unique<content::S3Store>(std::move(settings), std::move(location));
  } catch (const std::exception& e) {
    // The message uses options.content, as `location` may already have been moved from.
    throw std::runtime_error("--content " + options.content + ": " + e.what());
  }
}

std::unique_ptr<content::ResumableStore> open_resumable(const cli::StorageOptions& options,
                                                        const content::Store& content) {
  // The store's actual type decides, not the options, so uploads share the client that store
  // already holds.
  if (const auto* s3 = dynamic_cast<const content::S3Store*>(&content))
    return std::make_unique<content::S3ResumableStore>(s3->client(), s3->location());
  return std::make_unique<content::LocalResumableStore>(options.data_dir);
}

}  // namespace redar::storage
