/*
 * Builds the listing answer as a JSON document: listing_json turns each item into a record with
 * item_json, keeps the given order of items and crumbs, and adds the storage figures with
 * percentage.
 */
#include "item_json.hpp"

#include <cmath>

#include "http_util.hpp"

namespace redar {

nlohmann::json item_json(const Item& item) {
  // A folder's mimeType is null rather than an empty text. Both branches are wrapped as json
  // because the conditional operator needs one common type.
  nlohmann::json j = {
      {"uid", item.uid},
      {"name", item.name},
      {"type", item.is_folder ? "folder" : "file"},
      {"mimeType", item.is_folder ? nlohmann::json(nullptr) : nlohmann::json(item.mime_type)},
      {"size", item.size},
      {"updatedAt", http::iso8601(item.updated_ms)},
      {"isFavorite", item.favorite},
      {"isDeleted", item.in_trash()},
      {"_count", {{"shares", 0}, {"children", item.children}}},
  };
  return j;
}

double percentage(const Usage& usage) {
  // Without a positive limit there is nothing to divide by: any use counts as full, none as empty.
  if (usage.limit <= 0) return usage.used > 0 ? 100.0 : 0.0;
  // Scaling by 10000 before rounding keeps two decimals: 1 of 3 gives 3333.33, rounded to 3333,
  // then 33.33. Use above the limit gives more than 100.
  return std::round(static_cast<double>(usage.used) * 10000.0 / static_cast<double>(usage.limit)) / 100.0;
}

nlohmann::json listing_json(const std::vector<Item>& items, const std::vector<Crumb>& crumbs, const Usage& usage) {
  auto files = nlohmann::json::array();
  for (const auto& it : items) files.push_back(item_json(it));
  auto trail = nlohmann::json::array();
  for (const auto& c : crumbs) trail.push_back({{"uid", c.uid}, {"name", c.name}});
  return {
      {"files", std::move(files)},
      {"breadcrumb", std::move(trail)},
      {"storage", {{"used", usage.used}, {"limit", usage.limit}, {"percentage", percentage(usage)}}},
  };
}

}  // namespace redar
