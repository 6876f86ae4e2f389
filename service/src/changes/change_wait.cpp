/*
 * Answers a request as soon as an owner's data has changed, or with false once the timeout passes.
 * The wait registers with the waiters, checks once, and is handed to the response as deferred work
 * only if nothing has changed yet.
 */
#include "changes/change_wait.hpp"

#include <memory>

#include "http/deferred.hpp"
#include "http/http_util.hpp"

namespace redar::changes {

namespace {

void answer(http::Response& res, bool changes) {
  http::send_json_text(res, 200, changes ? R"({"changes":true})" : R"({"changes":false})");
}

class ChangeWait final : public http::Deferred {
 public:
  ChangeWait(Clock::time_point deadline, ChangedCheck changed) : Deferred(deadline), changed_(std::move(changed)) {}

  void watch(Waiters& waiters, std::int64_t owner) {
    registration_ = waiters.add(owner, [this] { wake(); });
  }
  // Returning false leaves the response untouched, so the wait can go on.
  bool recheck(http::Response& res) override {
    if (!changed_()) return false;
    answer(res, true);
    return true;
  }
  void expire(http::Response& res) override { answer(res, false); }

 private:
  ChangedCheck changed_;
  // Last: dropped first, so that no wake-up reaches the rest while it goes.
  Waiters::Registration registration_;
};

}  // namespace

void answer_when_changed(Waiters& waiters, std::int64_t owner, std::chrono::milliseconds timeout, ChangedCheck changed,
                         http::Response& res) {
  auto wait = std::make_shared<ChangeWait>(http::Deferred::Clock::now() + timeout, std::move(changed));
  // Register before the first check: a change falling between a check and a later registration
  // would wake nobody.
  wait->watch(waiters, owner);
  if (wait->recheck(res)) return;
  res.deferred = std::move(wait);
}

}  // namespace redar::changes
