// GET /api/redar/changes?cursor=<C>&limit=<N>: the bearer token's user's change feed, one page of
// at most N entries (1 to 1000, 500 by default), each the whole record of an item or the uid of an
// item removed for good, after the cursor (from the start without one: every item of the account,
// the trash included). {"changes":[...],"cursor":"<where the next page begins>","hasMore":b}. A
// cursor that is no cursor, one of another database, one from before what the feed keeps or from
// its future gets 410 cursor_expired: the client starts again without one.
#include <charconv>

#include "changes/cursor.hpp"
#include "http/http_util.hpp"
#include "http/json_text.hpp"
#include "routes/item_json.hpp"
#include "service.hpp"

namespace redar {

namespace {

constexpr std::size_t kDefaultLimit = 500;
constexpr std::size_t kMaxLimit = 1000;

std::size_t limit_of(const http::Request& req) {
  if (!req.has_param("limit")) return kDefaultLimit;
  const auto text = req.param("limit");
  std::size_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || limit < 1 || limit > kMaxLimit)
    throw ServiceError(ErrorKind::BadInput, "limit must be a whole number from 1 to 1000");
  return limit;
}

void feed(Service& service, const http::Request& req, http::Response& res) {
  const auto user = service.user_of(req);
  const auto limit = limit_of(req);
  std::optional<ChangePoint> after;
  if (req.has_param("cursor")) after = changes::accept(service.store, req.param("cursor"));
  // Links that expired leave their items' counts first, as before a listing: the items come again.
  service.store.fold_expired_shares(user, http::now_ms());
  auto page = service.store.changes(user, after, limit);
  if (!page) throw ServiceError(ErrorKind::CursorExpired, "the change feed no longer answers from this cursor");
  std::string text;
  text.reserve(64 + page->entries.size() * 320);
  text += R"({"changes":[)";
  bool first = true;
  for (const auto& entry : page->entries) {
    if (!first) text += ',';
    first = false;
    if (entry.item) {
      text += R"({"item":)";
      append_item(text, *entry.item);
    } else {
      text += R"({"removed":)";
      json_text::append_string(text, entry.removed);
    }
    text += '}';
  }
  text += R"(],"cursor":)";
  json_text::append_string(text, changes::cursor_of(service.store, page->next));
  text += R"(,"hasMore":)";
  json_text::append_bool(text, page->more);
  text += '}';
  http::send_json_text(res, 200, std::move(text));
}

}  // namespace

void install_changes_route(http::Router& router, Service& service) {
  router.add("GET", "/api/redar/changes", 0,
             [&service](http::Request& req, http::Response& res) { feed(service, req, res); });
}

}  // namespace redar
