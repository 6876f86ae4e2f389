#pragma once
// Keeping the content store in step with the metadata, whose rows are the truth: an object that no
// item row names is an orphan (an upload whose row never came, an item whose object removal failed),
// and an upload in flight that makes no progress is dead (its writer was killed, or lost the client).
//
// Both passes read the object listing before the rows: an object is committed before its row is
// written, so a row written while the pass runs is seen, and only an object older than the grace
// may count as an orphan, so the moment between an object's commit and its row is never one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli.hpp"
#include "store/content/resumable.hpp"
#include "store/content/store.hpp"
#include "store/metadata/metadata.hpp"

namespace redar::maintenance {

struct Collected {
  std::size_t objects = 0;  // orphans removed
  std::uint64_t object_bytes = 0;
  std::size_t uploads = 0;  // dead uploads aborted
  std::uint64_t upload_bytes = 0;
  std::size_t young_orphans = 0;      // objects without a row, kept because younger than the grace
  std::size_t live_uploads = 0;       // uploads in flight kept because they made progress within it
  std::size_t expired_uploads = 0;    // resumable uploads removed (row, bytes, hold) past their expiry
  std::vector<std::string> failures;  // what could not be removed or aborted, one line each
};

// Removes objects that no row names and that are older than `grace`, and aborts uploads in flight
// that made no progress within it. When there are objects to remove, the rows are read once more
// after min(grace, 10 s) and only those still unnamed go. When no row names any content while old
// objects exist, none is removed (a failure): the database is taken to be the wrong one.
//
// With `resumable` (the resumable uploads beside `content`), first removes the resumable uploads
// whose rows have expired (their bytes, a content object no file came to name, and the row with its
// hold) and those without a row that made no progress within the grace. Whatever the live rows name
// stays: their content objects, and their S3 multipart uploads however idle they look.
Collected collect(MetadataStore& metadata, const content::Store& content, std::chrono::seconds grace,
                  const content::ResumableStore* resumable = nullptr);

struct Findings {
  std::size_t rows = 0;                                   // content ids that item rows name
  std::size_t objects = 0;                                // objects in the content store
  std::vector<std::string> rows_without_objects;          // content ids
  std::vector<content::ObjectInfo> objects_without_rows;  // older than the grace
  bool clean() const { return rows_without_objects.empty() && objects_without_rows.empty(); }
};

// Compares the rows with the objects. Each finding has held across two readings, so that a change
// made while the check runs (an item deleted, an upload committed) is not reported.
Findings check(MetadataStore& metadata, const content::Store& content, std::chrono::seconds grace);

// The commands: open the stores the options name, run, report on `out`, and return the exit status
// (gc: 1 when something could not be removed; check: 1 when it found an inconsistency).
int gc_command(const cli::MaintenanceOptions& options, std::ostream& out, std::ostream& err);
int check_command(const cli::MaintenanceOptions& options, std::ostream& out, std::ostream& err);

// What both commands share: opens the stores the options name and returns `run(metadata, content)`;
// a failure is one line on `err`, "redar-service NAME: …", and exit status 1.
int with_stores(const char* name, const cli::MaintenanceOptions& options, std::ostream& err,
                const std::function<int(MetadataStore&, const content::Store&)>& run);

}  // namespace redar::maintenance
