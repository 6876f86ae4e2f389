#include <iostream>
#include <unordered_map>
#include <unordered_set>

#include "maintenance/maintenance.hpp"
#include "text/time_text.hpp"

namespace redar::maintenance {

// Objects, rows, objects again, rows again. A row counts as without its object only when it was
// there at both readings of the rows and its object was missing from the second listing, which
// came after the first reading (an object is committed before its row, so it was there by then).
// An object counts as without a row only when it is in both listings, past the grace, and named by
// neither reading of the rows.
Findings check(MetadataStore& metadata, const content::Store& content, std::chrono::seconds grace) {
  Findings found;
  const auto cutoff = content::Clock::now() - grace;
  std::unordered_map<std::string, content::ObjectInfo> old_objects;
  content.list([&](const content::ObjectInfo& object) {
    if (object.modified < cutoff) old_objects.emplace(object.id, object);
  });
  const auto rows_before = metadata.all_blobs();
  std::unordered_set<std::string> objects;
  content.list([&](const content::ObjectInfo& object) { objects.insert(object.id); });
  const auto rows_after = metadata.all_blobs();

  found.rows = rows_after.size();
  found.objects = objects.size();
  for (const auto& blob : rows_before)
    if (rows_after.count(blob) && !objects.count(blob)) found.rows_without_objects.push_back(blob);
  for (const auto& [id, object] : old_objects)
    if (objects.count(id) && !rows_before.count(id) && !rows_after.count(id))
      found.objects_without_rows.push_back(object);
  return found;
}

int check_command(const cli::MaintenanceOptions& options, std::ostream& out, std::ostream& err) {
  return with_stores("check", options, err, [&](MetadataStore& metadata, const content::Store& content) {
    const auto found = check(metadata, content, std::chrono::seconds(options.grace_seconds));
    for (const auto& blob : found.rows_without_objects) out << "item without its object: content " << blob << "\n";
    for (const auto& object : found.objects_without_rows)
      out << "object without an item: " << object.id << " (" << object.size << " bytes, last modified "
          << text::iso8601_seconds(object.modified) << ")\n";
    out << "check: " << found.rows << " content id(s) named by items, " << found.objects << " object(s); "
        << found.rows_without_objects.size() << " item(s) without their object, " << found.objects_without_rows.size()
        << " object(s) older than " << options.grace_seconds << " s without an item" << std::endl;
    return found.clean() ? 0 : 1;
  });
}

}  // namespace redar::maintenance
