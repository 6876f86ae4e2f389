#pragma once
// The Date header's value (an IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), formatted at most once
// a second per thread: an answer costs a read of the coarse clock, never a formatting.
#include <string_view>

namespace redar::http {

// Now, as an IMF-fixdate; valid on this thread until its next call.
std::string_view http_date_now();

}  // namespace redar::http
