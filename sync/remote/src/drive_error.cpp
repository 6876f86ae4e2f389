#include "redar/sync/remote/drive_error.hpp"

#include <algorithm>

namespace redar::sync::remote {

DriveError::DriveError(Failure failure, std::string message, int status, std::string code)
    : std::runtime_error(std::move(message)), failure_(failure), status_(status), code_(std::move(code)) {}

bool is_transient(Failure failure) {
  return failure == Failure::offline || failure == Failure::throttled;
}

std::chrono::milliseconds retry_delay(const DriveError& error, int attempt, double jitter,
                                      std::chrono::milliseconds ceiling) {
  // A wait the service asks for is kept, up to the ceiling: a Retry-After of hours must not park a pass.
  if (auto asked = error.retry_after())
    return std::min(std::chrono::duration_cast<std::chrono::milliseconds>(*asked), ceiling);
  const int doublings = std::clamp(attempt - 1, 0, 30);
  auto delay = std::chrono::milliseconds(1000);
  for (int i = 0; i < doublings && delay < ceiling; ++i) delay *= 2;
  delay = std::min(delay, ceiling);
  const double cut = std::clamp(jitter, 0.0, 1.0) * 0.25;
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(delay.count()) * (1.0 - cut)));
}

}  // namespace redar::sync::remote
