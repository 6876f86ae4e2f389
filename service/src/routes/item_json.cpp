/*
 * Appends JSON to a caller's string piece by piece, so the text parses only once every step has
 * run in order: begin_listing, the items with commas between them, close_items, end_listing. The
 * storage figures come last, which lets a folder's cached text be completed with a freshly read
 * limit. The single-item record goes through the same writer, so both forms carry the same fields.
 */
#include "routes/item_json.hpp"

#include <cmath>

#include "http/http_util.hpp"
#include "http/json_text.hpp"
#include "text/time_text.hpp"

namespace redar {

using json_text::append_bool;
using json_text::append_int;
using json_text::append_string;

void append_item(std::string& out, const ItemView& item) {
  out += R"({"_count":{"children":)";
  append_int(out, item.children);
  out += R"(,"shares":)";
  append_int(out, item.shares);
  out += R"(},"isDeleted":)";
  append_bool(out, item.in_trash);
  out += R"(,"contentHash":)";
  if (item.content_hash.empty()) {
    out += "null";
  } else {
    append_string(out, item.content_hash);
  }
  out += R"(,"isFavorite":)";
  append_bool(out, item.favorite);
  // Left out entirely when unset, unlike contentHash, mimeType and parentId, which become null.
  if (item.location) {
    out += R"(,"location":)";
    append_string(out, *item.location);
  }
  out += R"(,"mimeType":)";
  if (item.is_folder) {
    out += "null";
  } else {
    append_string(out, item.mime_type);
  }
  out += R"(,"name":)";
  append_string(out, item.name);
  out += R"(,"parentId":)";
  if (item.parent_uid) {
    append_string(out, *item.parent_uid);
  } else {
    out += "null";
  }
  out += R"(,"size":)";
  append_int(out, item.size);
  out += item.is_folder ? R"(,"type":"folder","uid":)" : R"(,"type":"file","uid":)";
  append_string(out, item.uid);
  // The literal opens the quotes around the time and the next one closes them, as
  // append_iso8601_ms is handed no quotes to write.
  out += R"(,"updatedAt":")";
  text::append_iso8601_ms(out, item.updated_ms);
  out += R"(","version":)";
  append_int(out, item.version);
  out += '}';
}

nlohmann::json item_json(const Item& item) {
  std::string text;
  append_item(text, item);
  return nlohmann::json::parse(text);
}

double percentage(const Usage& usage) {
  // Avoids dividing by zero: with no limit, any stored byte counts as full.
  if (usage.limit <= 0) return usage.used > 0 ? 100.0 : 0.0;
  // Scaling by 10000 before rounding keeps two decimals: 1 of 3 gives 3333.33, then 3333, then
  // 33.33. Usage over the limit gives more than 100.
  return std::round(static_cast<double>(usage.used) * 10000.0 / static_cast<double>(usage.limit)) / 100.0;
}

void begin_listing(std::string& out, const std::vector<Crumb>& crumbs) {
  out += R"({"breadcrumb":[)";
  for (std::size_t i = 0; i < crumbs.size(); ++i) {
    out += i == 0 ? R"({"name":)" : R"(,{"name":)";
    append_string(out, crumbs[i].name);
    out += R"(,"uid":)";
    append_string(out, crumbs[i].uid);
    out += '}';
  }
  out += R"(],"files":[)";
}

void close_items(std::string& out) {
  // The trailing comma means end_listing must follow, even for an empty folder.
  out += "],";
}

std::string listing_head(const std::vector<Item>& items, const std::vector<Crumb>& crumbs) {
  std::string out;
  out.reserve(256 + items.size() * 256);
  begin_listing(out, crumbs);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_item(out, items[i]);
  }
  close_items(out);
  return out;
}

void end_listing(std::string& out, const Usage& usage) {
  // A small object with a floating-point figure: nlohmann's number formatting is the reference.
  out += R"("storage":)";
  out += nlohmann::json{{"used", usage.used}, {"limit", usage.limit}, {"percentage", percentage(usage)}}.dump();
  out += '}';
}

std::string listing_text(const std::vector<Item>& items, const std::vector<Crumb>& crumbs, const Usage& usage) {
  auto out = listing_head(items, crumbs);
  end_listing(out, usage);
  return out;
}

}  // namespace redar
