// GET /api/redar/changes/wait?cursor=<C>&timeout=<S>: {"changes": true} as soon as the account's
// feed holds anything after the cursor (without one: anything at all), {"changes": false} after S
// seconds (1 to 90, 30 when not given). The request waits holding its socket and a registration,
// never a worker (changes/change_wait.hpp); a change committed through this instance wakes it
// directly, one through another instance on the same database by the database's notification.
#include <charconv>
#include <chrono>

#include "changes/change_wait.hpp"
#include "changes/cursor.hpp"
#include "errors.hpp"
#include "service.hpp"

namespace redar {

namespace {

constexpr int kDefaultSeconds = 30;
constexpr int kMostSeconds = 90;

std::chrono::seconds timeout_of(const http::Request& req) {
  if (!req.has_param("timeout")) return std::chrono::seconds(kDefaultSeconds);
  const auto text = req.param("timeout");
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size() || seconds < 1 ||
      seconds > kMostSeconds)
    throw ServiceError(ErrorKind::BadInput, "timeout must be a whole number of seconds from 1 to 90");
  return std::chrono::seconds(seconds);
}

void wait_for_changes(Service& service, const http::Request& req, http::Response& res) {
  const auto owner = service.user_of(req);
  const auto timeout = timeout_of(req);
  std::optional<ChangePoint> cursor;
  if (req.has_param("cursor")) cursor = changes::accept(service.store, req.param("cursor"));
  // The feed still answers from the cursor (or from the start) only when it can give a page from it.
  if (!service.store.changes(owner, cursor, 1))
    throw ServiceError(ErrorKind::CursorExpired, "the cursor is no longer served: start again without one");
  const auto after = cursor.value_or(ChangePoint{});
  changes::answer_when_changed(
      *service.waiters, owner, timeout,
      [&store = service.store, owner, after] { return store.changed_after(owner, after); }, res);
}

}  // namespace

void install_changes_wait_route(http::Router& router, Service& service) {
  router.add("GET", "/api/redar/changes/wait", 0,
             [&service](http::Request& req, http::Response& res) { wait_for_changes(service, req, res); });
}

}  // namespace redar
