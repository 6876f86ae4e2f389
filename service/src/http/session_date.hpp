#pragma once
// The Date header's value (RFC 7231's IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), formatted at
// most once a second per thread: an answer costs a read of the coarse clock, never a formatting.
#include <ctime>
#include <string_view>

namespace redar::http {

inline constexpr std::size_t kHttpDateSize = 29;

// `at` in UTC as an IMF-fixdate, into `out` (kHttpDateSize bytes, no terminating null).
void format_http_date(std::time_t at, char* out);
// Now, as an IMF-fixdate; valid on this thread until its next call.
std::string_view http_date_now();

}  // namespace redar::http
