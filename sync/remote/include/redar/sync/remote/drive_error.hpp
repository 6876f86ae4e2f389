// The drive's refusals and the transport's failures, typed so that the sync executor can act on
// them: plan again, stop the pass, ask for a new sign-in, or wait and retry.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "redar/sync/trees.hpp"

namespace redar::sync::remote {

enum class Failure {
  precondition_failed,    // 412: the item is at another version (current() holds its record)
  name_taken,             // 409 name_taken
  not_found,              // 404
  in_trash,               // 409 in_trash
  cycle,                  // 409 cycle
  quota,                  // 413: over the quota or the largest upload
  name_refused,           // 400 with the service's code (invalid_name, not_a_folder, not_a_file)
  unauthorized,           // 401: the session ended
  throttled,              // 429 or 503 with Retry-After
  offline,                // no answer: refused, reset, timed out, TLS failure, 502-504
  changed_while_sending,  // the local file moved on while it was read for an upload
  content_mismatch,       // a download's bytes are not the expected ones
  stopped,                // the client was stopped
  other,                  // any other answer (status() and code() say which)
};

// An item as an answer gives it: its record and whether it lies in the drive's trash.
struct ItemRecord {
  RemoteItem item;
  bool in_trash = false;
};

class DriveError : public std::runtime_error {
 public:
  DriveError(Failure failure, std::string message, int status = 0, std::string code = {});

  Failure failure() const { return failure_; }
  // The HTTP status (0 without an answer) and the service's error code ("" without one).
  int status() const { return status_; }
  const std::string& code() const { return code_; }
  // With precondition_failed: the item as the drive now holds it.
  const std::optional<ItemRecord>& current() const { return current_; }
  // With throttled: how long the service asked to wait.
  std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }

  void set_current(ItemRecord record) { current_ = std::move(record); }
  void set_retry_after(std::chrono::seconds delay) { retry_after_ = delay; }

 private:
  Failure failure_;
  int status_;
  std::string code_;
  std::optional<ItemRecord> current_;
  std::optional<std::chrono::seconds> retry_after_;
};

// Whether waiting and asking again may succeed (offline, throttled).
bool is_transient(Failure failure);

// How long to wait before retry number `attempt` (1, 2, ...) after a transient failure: the
// service's Retry-After when it gave one (at most `ceiling`), else a doubling delay from 1 s up to
// `ceiling`, with up to a quarter less at random (`jitter` in [0, 1)) so that many clients do not
// come back together.
std::chrono::milliseconds retry_delay(const DriveError& error, int attempt, double jitter,
                                      std::chrono::milliseconds ceiling = std::chrono::minutes(5));

}  // namespace redar::sync::remote
