#pragma once
// Failures that a request can meet. The HTTP layer maps each kind to one status code.
#include <stdexcept>
#include <string>

namespace redar {

enum class ErrorKind {
  BadInput,      // malformed or invalid request data
  Unauthorized,  // missing, unknown or expired credentials
  Forbidden,     // a download link that is not valid (bad signature or expired)
  NotFound,      // no such item for this user
  Conflict,      // the request clashes with the item's state (e.g. a parent in the trash)
  TooLarge,      // over the maximum upload size or the account's quota
  Unsupported,   // a body of a media type the route does not take
  RateLimited,   // too many failed sign-ins
  Busy,          // no capacity for the request now (it may be retried shortly)
  NoSpace,       // the disk (or the disk quota) of the content store is full
};

class ServiceError : public std::runtime_error {
 public:
  ServiceError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace redar
