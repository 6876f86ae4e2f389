#include "feed.hpp"

#include <stdexcept>

namespace redar::sync::engine {

namespace {

std::vector<FeedChange> journal_changes(const remote::ChangePage& page) {
  std::vector<FeedChange> changes;
  changes.reserve(page.changes.size());
  for (const auto& change : page.changes) {
    if (change.item)
      changes.emplace_back(FeedItem{change.item->item, change.item->in_trash});
    else if (change.removed)
      changes.emplace_back(*change.removed);
  }
  return changes;
}

}  // namespace

RemoteTree follow_feed(Journal& journal, remote::DriveClient& client) {
  auto cursor = journal.cursor();
  bool from_scratch = !cursor;
  bool restarted = false;
  for (;;) {
    const auto answer = client.changes(cursor);
    if (std::holds_alternative<remote::CursorExpired>(answer)) {
      // A cursor the service no longer serves: the whole feed again, replacing the stored tree. A
      // feed that expires its own first cursor at once is the service's fault, not a reason to loop.
      if (restarted) throw std::runtime_error("the service keeps refusing the change feed's cursor");
      restarted = true;
      cursor.reset();
      from_scratch = true;
      continue;
    }
    const auto& page = std::get<remote::ChangePage>(answer);
    journal.apply_feed_page(journal_changes(page), page.cursor, from_scratch);
    from_scratch = false;
    cursor = page.cursor;
    if (!page.has_more) break;
  }
  return journal.load_remote();
}

}  // namespace redar::sync::engine
