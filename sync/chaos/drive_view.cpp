/*
 * Replays the drive's change feed into a map of items by uid, then gives a path to each one that
 * is not trashed, directly or through a folder above it. The paths come last because each is built
 * by looking parents up in the finished records.
 */
#include "drive_view.hpp"

#include <functional>
#include <optional>

namespace redar::sync::chaos {

DriveView read_drive(remote::DriveClient& client) {
  DriveView view;
  std::optional<std::string> cursor;
  bool more = true;
  while (more) {
    auto answer = client.changes(cursor, 1000);
    if (!std::holds_alternative<remote::ChangePage>(answer)) {
      // An answer other than a page voids what was gathered: the records are dropped and the feed
      // is read again from its start.
      view.records.clear();
      cursor.reset();
      continue;
    }
    const auto& page = std::get<remote::ChangePage>(answer);
    for (const auto& change : page.changes) {
      if (change.removed) view.records.erase(*change.removed);
      if (change.item) view.records.insert_or_assign(change.item->item.uid, *change.item);
    }
    cursor = page.cursor;
    more = page.has_more;
  }
  // A path is live when the item and each folder above it are out of the trash.
  std::function<std::optional<std::string>(const remote::ItemRecord&)> path_of = [&](const remote::ItemRecord& r) {
    if (r.in_trash) return std::optional<std::string>();
    if (!r.item.parent) return std::optional<std::string>(r.item.name);
    const auto parent = view.records.find(*r.item.parent);
    // An item whose parent is not among the records gets no path, and so is not live.
    if (parent == view.records.end()) return std::optional<std::string>();
    auto above = path_of(parent->second);
    if (!above) return above;
    return std::optional<std::string>(*above + "/" + r.item.name);
  };
  for (const auto& [uid, record] : view.records)
    if (auto path = path_of(record)) view.live.emplace(*path, uid);
  return view;
}

std::map<std::string, std::string> DriveView::tree() const {
  std::map<std::string, std::string> out;
  for (const auto& [path, uid] : live) {
    const auto& item = records.at(uid).item;
    if (item.kind == Kind::folder)
      out[path + "/"] = "";
    else
      out[path] = item.hash;
  }
  return out;
}

}  // namespace redar::sync::chaos
