#pragma once
// The answer of a long-poll: {"changes": true} as soon as the account's items have changed since
// the client's point, {"changes": false} once the wait is over. It registers with the waiters first
// and only then checks, so that a change committing between the check and the registration still
// wakes it; each wake-up checks again (it may be for a change the client already knew of).
#include <chrono>
#include <cstdint>
#include <functional>

#include "changes/waiters.hpp"
#include "http/message.hpp"

namespace redar::changes {

// Whether something changed after the client's point (read from the database; may throw, which
// then answers). Called on worker threads, one call at a time.
using ChangedCheck = std::function<bool()>;

// Answers `res` at once when `changed()` already holds, otherwise gives it a deferred answer that
// waits at most `timeout`.
void answer_when_changed(Waiters& waiters, std::int64_t owner, std::chrono::milliseconds timeout, ChangedCheck changed,
                         http::Response& res);

}  // namespace redar::changes
