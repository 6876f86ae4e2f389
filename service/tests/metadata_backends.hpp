#pragma once
// The databases the metadata store tests run on, each a fresh one per test: SQLite in a temporary
// file, and PostgreSQL in a schema of its own in the cluster that scripts/backends started (its
// exports file is named by REDAR_BACKENDS_ENV). Each also answers what a full scan of its tables
// gives, read apart from the store, to compare the store's answers with.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/metadata/metadata.hpp"

namespace redar::testing {

class MetadataBackend {
 public:
  virtual ~MetadataBackend() = default;
  // A store on this backend's database; every call opens the same database.
  virtual std::unique_ptr<MetadataStore> open(std::size_t connections) = 0;
  // The sum of the sizes of the owner's items.
  virtual std::int64_t summed_size(std::int64_t owner) = 0;
  // The names of the owner's live items whose folded name contains `folded`, in listing order.
  virtual std::vector<std::string> scanned_search(std::int64_t owner, const std::string& folded) = 0;
};

// "sqlite" or "postgres". Null with the reason in `why_not` when PostgreSQL is not running because
// the backends fixture did not run.
std::unique_ptr<MetadataBackend> make_backend(const std::string& kind, std::string& why_not);

// For a PostgreSQL backend: makes the server close every connection of the stores opened on it (as a
// restart would) and waits until they are gone; returns how many there were. 0 for SQLite.
int close_store_connections(MetadataBackend& backend);

// For a PostgreSQL backend: the URL its stores open (its own schema first on the search path, the
// password as in the backends' URL). Empty for SQLite.
std::string database_url_of(MetadataBackend& backend);

// The URL of the backends' database, or empty with the reason in `why_not`.
std::string backends_database_url(std::string& why_not);

// Whether `folded_name` contains `text` at a position where one of its characters begins (what
// SQLite's instr() tests on text).
bool contains_at_character(const std::string& folded_name, const std::string& text);

}  // namespace redar::testing
