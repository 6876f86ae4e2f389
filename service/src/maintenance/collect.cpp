#include <algorithm>
#include <iostream>
#include <optional>
#include <thread>
#include <unordered_map>

#include "maintenance/maintenance.hpp"

namespace redar::maintenance {

namespace {

// Longer than any commit takes from its object's time to its row (one fsync, one transaction).
constexpr std::chrono::seconds kSettle{10};

}  // namespace

Collected collect(MetadataStore& metadata, const content::Store& content, std::chrono::seconds grace) {
  Collected done;
  const auto cutoff = content::Clock::now() - grace;

  // The objects first, then the rows (see maintenance.hpp); of the objects only those past the grace
  // are kept, since no other may be removed.
  std::unordered_map<std::string, std::uint64_t> old_objects;
  std::vector<std::string> young;
  content.list([&](const content::ObjectInfo& object) {
    if (object.modified < cutoff)
      old_objects.emplace(object.id, object.size);
    else
      young.push_back(object.id);
  });
  const auto named = metadata.all_blobs();
  // A database that names no content at all beside a store full of old objects is most likely not
  // this store's (a mistyped --database or --data-dir makes a fresh one): nothing is removed then.
  if (named.empty() && !old_objects.empty()) {
    done.failures.push_back(std::to_string(old_objects.size()) +
                            " old object(s): no item names any content, so the database given is not taken to be "
                            "the one of this content store (remove the objects by hand if it is)");
    old_objects.clear();
  }
  for (const auto& blob : named) old_objects.erase(blob);
  // An object's time can be older than its arrival in the listing: on AWS an object made by a
  // multipart upload carries the upload's start, and a local file its last write, from before the
  // final fsync and rename. Its row then follows an object that already looks old. So what would go
  // is checked again against the rows read a while later.
  if (!old_objects.empty()) {
    std::this_thread::sleep_for(std::min<std::chrono::seconds>(grace, kSettle));
    for (const auto& blob : metadata.all_blobs()) old_objects.erase(blob);
  }
  for (const auto& [id, size] : old_objects) {
    try {
      content.remove(id);
      ++done.objects;
      done.object_bytes += size;
    } catch (const std::exception& e) {
      done.failures.push_back("object " + id + ": " + e.what());
    }
  }
  // Young objects that no row names yet: most are uploads whose rows are being written.
  for (const auto& id : young) done.young_orphans += named.count(id) == 0 ? 1 : 0;

  // An upload that started within the grace is alive; an older one is alive only when the store saw
  // progress within it.
  for (const auto& upload : content.uploads_in_flight()) {
    try {
      if (upload.started >= cutoff) {
        ++done.live_uploads;
        continue;
      }
      auto progress = content.progress(upload);
      if (!progress) continue;  // ended meanwhile
      if (progress->last >= cutoff) {
        ++done.live_uploads;
        continue;
      }
      content.abort_upload(upload);
      ++done.uploads;
      done.upload_bytes += progress->bytes;
    } catch (const std::exception& e) {
      done.failures.push_back("upload " + upload.id + ": " + e.what());
    }
  }
  return done;
}

int gc_command(const cli::MaintenanceOptions& options, std::ostream& out, std::ostream& err) {
  return with_stores("gc", options, err, [&](MetadataStore& metadata, const content::Store& content) {
    const auto done = collect(metadata, content, std::chrono::seconds(options.grace_seconds));
    for (const auto& failure : done.failures) err << "redar-service gc: not removed: " << failure << "\n";
    out << "gc: removed " << done.objects << " object(s) without an item (" << done.object_bytes << " bytes), aborted "
        << done.uploads << " upload(s) without progress for " << options.grace_seconds << " s (" << done.upload_bytes
        << " bytes); kept " << done.young_orphans << " younger object(s) without an item and " << done.live_uploads
        << " upload(s) in flight" << std::endl;
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto pruned = metadata.prune_changes(now_ms, options.changes_days * 24 * 3600 * 1000, options.changes_kept);
    out << "gc: pruned " << pruned << " change feed removal(s) older than " << options.changes_days
        << " day(s) and behind their account's newest " << options.changes_kept << " changes" << std::endl;
    return done.failures.empty() ? 0 : 1;
  });
}

}  // namespace redar::maintenance
