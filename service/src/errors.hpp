#pragma once
// Failures that a request can meet. Each kind has one HTTP status and one code, the token a program
// reads from the refusal's JSON; both come from the kind, so no refusal goes out without its code.
#include <stdexcept>
#include <string>

namespace redar {

enum class ErrorKind {
  BadInput,         // 400 bad_request: malformed or invalid request data
  InvalidName,      // 400 invalid_name: an item name the service does not take
  NotAFolder,       // 400 not_a_folder: a parent or target that is a file
  NotAFile,         // 400 not_a_file: content asked of a folder
  Unauthorized,     // 401 unauthorized: missing, unknown or expired credentials
  Forbidden,        // 403 forbidden: a download link that is not valid (bad signature or expired)
  NotFound,         // 404 not_found: no such item for this user
  Conflict,         // 409 conflict: the request clashes with stored state (an e-mail already taken)
  NameTaken,        // 409 name_taken: a live item of the target folder has the name
  Cycle,            // 409 cycle: a folder moved into itself or below itself
  InTrash,          // 409 in_trash: the item or the target folder is in the trash
  CursorExpired,    // 410 cursor_expired: a change feed cursor the service no longer serves
  VersionMismatch,  // 412 version_mismatch: If-Match names another version than the current one
  TooLarge,         // 413 too_large: over the maximum upload or body size
  Quota,            // 413 quota: over the account's storage quota
  Unsupported,      // 415 unsupported_media_type: a body of a media type the route does not take
  RateLimited,      // 429 rate_limited: too many failed sign-ins
  Busy,             // 503 busy: no capacity for the request now (it may be retried shortly)
  NoSpace,          // 507 no_space: the disk (or the disk quota) of the content store is full
};

class ServiceError : public std::runtime_error {
 public:
  ServiceError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  // With more JSON for the refusal: `extra` is the text of an object whose members join the answer
  // (a version mismatch carries the current item).
  ServiceError(ErrorKind kind, const std::string& message, std::string extra)
      : std::runtime_error(message), kind_(kind), extra_(std::move(extra)) {}
  ErrorKind kind() const { return kind_; }
  const std::string& extra() const { return extra_; }

 private:
  ErrorKind kind_;
  std::string extra_;
};

}  // namespace redar
