#pragma once
// The JSON records the client reads: an item, a breadcrumb and the storage figures of a listing.
// Items are written as text directly (a listing holds up to thousands of them); item_json gives the
// same record as a document for answers that add fields to it.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/metadata/metadata.hpp"

namespace redar {

void append_item(std::string& out, const ItemView& item);
inline void append_item(std::string& out, const Item& item) {
  append_item(out, view_of(item));
}
nlohmann::json item_json(const Item& item);
// {"breadcrumb":[...],"files":[...],"storage":{...}}, written in two steps: listing_head gives the
// text up to the storage figures, end_listing appends them and closes the object.
std::string listing_head(const std::vector<Item>& items, const std::vector<Crumb>& crumbs);
// listing_head in steps, for items that are written as they are read: the breadcrumb and the
// opening of the items, the items separated by commas, then close_items.
void begin_listing(std::string& out, const std::vector<Crumb>& crumbs);
void close_items(std::string& out);
void end_listing(std::string& out, const Usage& usage);
std::string listing_text(const std::vector<Item>& items, const std::vector<Crumb>& crumbs, const Usage& usage);
// used as a share of limit in per cent, with two decimals.
double percentage(const Usage& usage);

}  // namespace redar
