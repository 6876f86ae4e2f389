#pragma once
// The JSON records the client reads: an item, a breadcrumb and the storage figures of a listing.
#include <nlohmann/json.hpp>
#include <vector>

#include "store.hpp"

namespace redar {

nlohmann::json item_json(const Item& item);
nlohmann::json listing_json(const std::vector<Item>& items, const std::vector<Crumb>& crumbs, const Usage& usage);
// used as a share of limit in per cent, with two decimals.
double percentage(const Usage& usage);

}  // namespace redar
