/*
 * Writes and reads times in UTC. The writers split a moment into calendar fields with fields_of,
 * gather the characters in a Text on the stack, and copy its view into a string at the end. Names
 * of days and months come from fixed English tables, so the locale has no say. parse_iso8601 goes
 * the other way: small readers advance a shared position through the text, and the result is built
 * only after each field has passed its range check.
 */
#include "text/time_text.hpp"

#include <cstdio>

namespace redar::text {

namespace {

using namespace std::chrono;

// A moment split into the calendar's fields.
struct Fields {
  int year;
  unsigned month, day, hour, minute, second, millis;
  unsigned weekday;  // 0 for Sunday
};

// floor rounds towards the past, which keeps the time of day from going negative before 1970: -1
// ms gives 1969-12-31 and 23:59:59.999.
Fields fields_of(sys_time<milliseconds> when) {
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{when - day};
  return Fields{static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()),
                static_cast<unsigned>(time.hours().count()),
                static_cast<unsigned>(time.minutes().count()),
                static_cast<unsigned>(time.seconds().count()),
                static_cast<unsigned>(time.subseconds().count()),
                weekday{day}.c_encoding()};
}

Fields fields_of(TimePoint when) {
  return fields_of(floor<milliseconds>(when));
}

// A text of time gathered on the stack, then appended or copied once (a listing writes one per
// item).
class Text {
 public:
  // There is no bounds check here: a new format must fit the size of chars_.
  void put(char c) { chars_[size_++] = c; }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  // `value` in exactly `width` decimal digits.
  void put(unsigned value, int width) {
    // Fills from the last digit to the first: 7 in width 3 becomes "007". Digits beyond the width
    // are lost, 123 in width 2 giving "23", so callers pass a width that fits the field.
    for (int i = width - 1; i >= 0; --i, value /= 10)
      chars_[size_ + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    size_ += static_cast<std::size_t>(width);
  }
  // Four digits for the years that have them; others (outside 0 to 9999) as printf writes them.
  void put_year(int year) {
    if (year >= 0 && year <= 9999) return put(static_cast<unsigned>(year), 4);
    size_ += static_cast<std::size_t>(std::snprintf(chars_ + size_, sizeof chars_ - size_, "%04d", year));
  }
  void put_date(const Fields& f, bool separated) {
    put_year(f.year);
    if (separated) put('-');
    put(f.month, 2);
    if (separated) put('-');
    put(f.day, 2);
  }
  void put_time(const Fields& f, bool separated) {
    put(f.hour, 2);
    if (separated) put(':');
    put(f.minute, 2);
    if (separated) put(':');
    put(f.second, 2);
  }
  std::string_view view() const { return {chars_, size_}; }

 private:
  char chars_[48];  // the longest, an HTTP date of a year of ten digits, takes 40
  std::size_t size_ = 0;
};

// Reads exactly `width` digits at `at`.
bool digits(std::string_view text, std::size_t& at, int width, int& value) {
  // Checked once up front, so the loop can index freely. On a non-digit, `at` has already moved
  // past the digits read, which is harmless as callers give up on failure.
  if (text.size() < at + static_cast<std::size_t>(width)) return false;
  value = 0;
  for (int i = 0; i < width; ++i, ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Moves `at` only on a match, so the parser can also use it to test for an optional character.
bool literal(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

void append_iso8601_ms(std::string& out, std::int64_t ms) {
  const auto f = fields_of(sys_time<milliseconds>{milliseconds{ms}});
  Text text;
  text.put_date(f, true);
  text.put('T');
  text.put_time(f, true);
  text.put('.');
  text.put(f.millis, 3);
  text.put('Z');
  out += text.view();
}

std::string iso8601_ms(std::int64_t ms) {
  std::string out;
  append_iso8601_ms(out, ms);
  return out;
}

std::string iso8601_seconds(TimePoint when) {
  const auto f = fields_of(when);
  Text text;
  text.put_date(f, true);
  text.put('T');
  text.put_time(f, true);
  text.put('Z');
  return std::string(text.view());
}

std::string sigv4_date(TimePoint when) {
  Text text;
  text.put_date(fields_of(when), false);
  return std::string(text.view());
}

std::string sigv4_stamp(TimePoint when) {
  const auto f = fields_of(when);
  Text text;
  text.put_date(f, false);
  text.put('T');
  text.put_time(f, false);
  text.put('Z');
  return std::string(text.view());
}

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string http_date(TimePoint when) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const auto f = fields_of(when);
  Text text;
  text.put(kDays[f.weekday]);
  text.put(", ");
  text.put(f.day, 2);
  text.put(' ');
  // Months count from 1, the table from 0.
  text.put(kMonths[f.month - 1]);
  text.put(' ');
  text.put_year(f.year);
  text.put(' ');
  text.put_time(f, true);
  text.put(" GMT");
  return std::string(text.view());
}

std::string log_time(TimePoint when) {
  const auto f = fields_of(when);
  Text text;
  text.put(f.day, 2);
  text.put('/');
  text.put(kMonths[f.month - 1]);
  text.put('/');
  text.put_year(f.year);
  text.put(':');
  text.put_time(f, true);
  text.put(" +0000");
  return std::string(text.view());
}

std::optional<TimePoint> parse_iso8601(std::string_view text) {
  std::size_t at = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!(digits(text, at, 4, y) && literal(text, at, '-') && digits(text, at, 2, mo) && literal(text, at, '-') &&
        digits(text, at, 2, d) && literal(text, at, 'T') && digits(text, at, 2, h) && literal(text, at, ':') &&
        digits(text, at, 2, mi) && literal(text, at, ':') && digits(text, at, 2, s)))
    return std::nullopt;
  // ok() knows the length of each month and leap years, so 2026-02-29 is refused and 2024-02-29
  // accepted.
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

  nanoseconds fraction{0};
  if (literal(text, at, '.')) {
    const auto first = at;
    // Weight of the first digit in nanoseconds: ".25" adds 2 * 100,000,000 and 5 * 10,000,000.
    // After nine digits the scale reaches 0, so further digits are consumed but add nothing.
    std::int64_t scale = 100'000'000;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
      fraction += nanoseconds{(text[at] - '0') * scale};
    // A point needs at least one digit after it.
    if (at == first) return std::nullopt;
  }

  minutes offset{0};
  if (!literal(text, at, 'Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!(digits(text, at, 2, oh) && literal(text, at, ':') && digits(text, at, 2, om)) || oh > 23 || om > 59)
      return std::nullopt;
    // The sign covers the minutes as well: "-00:30" is -30. The offset is subtracted below to
    // reach UTC, so 12:00:00+02:00 becomes 10:00:00Z.
    offset = minutes{sign * (oh * 60 + om)};
  }
  if (at != text.size()) return std::nullopt;

  // In whole seconds first: the clock's nanoseconds reach only the years 1678 to 2262.
  const auto whole = sys_days{date} + hours{h} + minutes{mi} + seconds{s} - offset;
  // Both limits are excluded, so the conversion to the clock's unit and the fraction of less than
  // a second added after it cannot overflow.
  if (whole <= floor<seconds>(TimePoint::min()) || whole >= floor<seconds>(TimePoint::max())) return std::nullopt;
  return time_point_cast<TimePoint::duration>(whole) + duration_cast<TimePoint::duration>(fraction);
}

}  // namespace redar::text
