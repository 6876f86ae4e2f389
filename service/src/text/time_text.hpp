#pragma once
// The service's texts of time, all in UTC: ISO 8601 with milliseconds (the JSON's timestamps) or
// whole seconds (the maintenance reports), SigV4's basic forms, RFC 7231's IMF-fixdate (the Date
// header), and ISO 8601 read back as S3 writes it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace redar::text {

using TimePoint = std::chrono::system_clock::time_point;

// "2026-01-31T12:00:00.000Z" from milliseconds since the epoch.
std::string iso8601_ms(std::int64_t ms);
// Appends the same text to `out` without a temporary string (it runs once per item of a listing).
void append_iso8601_ms(std::string& out, std::int64_t ms);
// "2026-01-31T12:00:00Z": whole seconds, the fraction dropped.
std::string iso8601_seconds(TimePoint when);
// "20260131" and "20260131T120000Z": SigV4's date and timestamp.
std::string sigv4_date(TimePoint when);
std::string sigv4_stamp(TimePoint when);
// "Sat, 31 Jan 2026 12:00:00 GMT": RFC 7231's IMF-fixdate.
std::string http_date(TimePoint when);
// "31/Jan/2026:12:00:00 +0000": the Common Log Format's time, in UTC.
std::string log_time(TimePoint when);

// Reads "YYYY-MM-DDTHH:MM:SS", then optionally a fraction of a second of any length (kept to the
// clock's precision, further digits dropped), then "Z" or an offset "+HH:MM" / "-HH:MM". Nothing
// when the text is anything else, names no real date or time (a 30 February, a 24th hour, a leap
// second) or one the clock cannot hold.
std::optional<TimePoint> parse_iso8601(std::string_view text);

}  // namespace redar::text
