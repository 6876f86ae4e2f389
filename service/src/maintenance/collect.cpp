#include <algorithm>
#include <iostream>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "maintenance/maintenance.hpp"
#include "store/open.hpp"

namespace redar::maintenance {

namespace {

// Longer than any commit takes from its object's time to its row (one fsync, one transaction).
constexpr std::chrono::seconds kSettle{10};

std::int64_t ms_of(content::Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// Removes the resumable uploads past their expiry, and those of the store without a row that made no
// progress since `cutoff`; returns the content objects that the remaining rows name.
std::unordered_set<std::string> collect_resumable(MetadataStore& metadata, const content::Store& content,
                                                  const content::ResumableStore* resumable,
                                                  content::Clock::time_point cutoff, Collected& done) {
  // The store's uploads before the rows: a row written meanwhile is seen, so its upload is not
  // taken for one without a row.
  std::vector<content::ResumableInfo> staged;
  if (resumable) staged = resumable->list();
  const auto now = ms_of(content::Clock::now());
  std::unordered_set<std::string> row_ids, live_objects;
  for (const auto& row : metadata.all_uploads()) {
    row_ids.insert(row.id);
    if (row.expires_ms > now) {
      live_objects.insert(row.object_id);
      continue;
    }
    try {
      if (resumable) resumable->abort(row.id);
      // Made by the last byte but never recorded: no file names it.
      if (!row.item_uid) content.remove(row.object_id);
      metadata.end_upload(row.id);
      ++done.expired_uploads;
    } catch (const std::exception& e) {
      done.failures.push_back("resumable upload " + row.id + ": " + e.what());
    }
  }
  for (const auto& upload : staged) {
    if (row_ids.count(upload.id)) continue;
    if (upload.last_progress >= cutoff) {
      // Its row may be on its way; its multipart upload stays with it.
      live_objects.insert(upload.object_id);
      continue;
    }
    try {
      resumable->abort(upload.id);
      ++done.expired_uploads;
    } catch (const std::exception& e) {
      done.failures.push_back("resumable upload " + upload.id + ": " + e.what());
    }
  }
  return live_objects;
}

}  // namespace

Collected collect(MetadataStore& metadata, const content::Store& content, std::chrono::seconds grace,
                  const content::ResumableStore* resumable) {
  Collected done;
  const auto cutoff = content::Clock::now() - grace;
  const auto resumable_objects = collect_resumable(metadata, content, resumable, cutoff, done);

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
  auto named = metadata.all_blobs();
  named.insert(resumable_objects.begin(), resumable_objects.end());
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
    for (const auto& row : metadata.all_uploads()) old_objects.erase(row.object_id);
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
      // A resumable upload's multipart upload lives as long as its row, however idle it looks.
      if (upload.started >= cutoff || resumable_objects.count(upload.id)) {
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
    const auto resumable = storage::open_resumable(options, content);
    const auto done = collect(metadata, content, std::chrono::seconds(options.grace_seconds), resumable.get());
    for (const auto& failure : done.failures) err << "redar-service gc: not removed: " << failure << "\n";
    out << "gc: removed " << done.objects << " object(s) without an item (" << done.object_bytes << " bytes), aborted "
        << done.uploads << " upload(s) without progress for " << options.grace_seconds << " s (" << done.upload_bytes
        << " bytes); kept " << done.young_orphans << " younger object(s) without an item and " << done.live_uploads
        << " upload(s) in flight; removed " << done.expired_uploads << " expired resumable upload(s)" << std::endl;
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
