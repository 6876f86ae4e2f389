// The service's shared text helpers: ASCII case folding, and the texts of time (ISO 8601, SigV4's
// forms, the HTTP date) written and read back, against known dates and against the C library.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>

#include "text/ascii.hpp"
#include "text/time_text.hpp"

namespace redar::text {
namespace {

using namespace std::chrono;

// Each pair is compared in both argument orders, and iequals must also agree with comparing the
// to_lower results, so the two helpers cannot drift apart in what they fold.
TEST(Ascii, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // The punctuation row guards the edges of the letter ranges: '@' is 0x40 and '`' is 0x60, the
  // same 0x20 apart as 'A' and 'a', so a fold that merely flipped that bit would call them equal.
  // The É row is the same trap in UTF-8, since 0x89 and 0xa9 also differ by 0x20.
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"ETAG", "etag", true},
      {"", "", true},
      {"Bearer", "bearer ", false},
      {"a", "b", false},
      {"@[`{", "`{@[", false},          // the bytes next to A-Z and a-z do not fold into each other
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII
      {"\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(iequals(c.a, c.b), to_lower(c.a) == to_lower(c.b)) << c.a << " / " << c.b;
  }
  EXPECT_EQ(to_lower("MultiPart/Form-DATA; Boundary=AbC \xc3\x89"), "multipart/form-data; boundary=abc \xc3\x89");
  EXPECT_TRUE(istarts_with("Multipart/Form-Data; boundary=x", "multipart/form-data"));
  EXPECT_TRUE(istarts_with("BEARER abc", "bearer "));
  EXPECT_TRUE(istarts_with("x", ""));
  // The text runs out before the prefix does, which has to be a plain no.
  EXPECT_FALSE(istarts_with("multipart", "multipart/form-data"));
  // The space in the prefix counts, so a scheme name that runs straight into its token does not
  // match.
  EXPECT_FALSE(istarts_with("Bearerabc", "bearer "));
}

TEST(Ascii, OrdersAsTheLowerCasedTextWould) {
  // "_" and "[" lie between 'Z' and 'a' in ASCII, so they show which way the order folds:
  // lower-cased, "_" (0x5f) sorts before "A" (as 0x61), while upper-cased it would sort after. The
  // bytes above 0x7f must sort last, as std::string compares them unsigned.
  const std::string_view texts[] = {"", "a", "A", "B", "ab", "aB", "Z", "_", "[", "~", "\xc3\xa9", "\x7f", "a-b"};
  const ILess less;
  // Every text meets every other and itself, in both orders, so less(a, a) being false, which an
  // ordered container relies on, is covered too.
  for (auto a : texts)
    for (auto b : texts) EXPECT_EQ(less(a, b), to_lower(a) < to_lower(b)) << a << " < " << b;

  // As the key order of header maps: any spelling finds the header.
  std::multimap<std::string, std::string, ILess> headers{
      {"Content-Type", "text/plain"}, {"X-Two", "1"}, {"x-two", "2"}};
  EXPECT_EQ(headers.find("CONTENT-TYPE")->second, "text/plain");
  // Two spellings of one name are equivalent keys, and the multimap keeps both entries instead of
  // replacing the first.
  EXPECT_EQ(headers.count("X-TWO"), 2u);
  EXPECT_EQ(headers.find("Content-Typ"), headers.end());
}

// One day in milliseconds, the unit of the ms column below: 24 * 3,600 * 1,000.
constexpr std::int64_t kDay = 86'400'000;

TEST(TimeText, WritesKnownDates) {
  struct Case {
    std::int64_t ms;
    const char* iso_ms;
    const char* iso_seconds;
    const char* sigv4_stamp;
    const char* http;
    const char* log;
  };
  // Times before 1970 must round down, not towards zero: -1 ms is second -1 plus 999 ms, hence
  // 23:59:59.999 of the day before. In the 2100 row, 4'102'444'800'000 is 1 January, and 59 days
  // (31 + 28) lead to 1 March because that February has no 29th.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z", "19700101T000000Z", "Thu, 01 Jan 1970 00:00:00 GMT",
       "01/Jan/1970:00:00:00 +0000"},
      {-1, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z", "19691231T235959Z", "Wed, 31 Dec 1969 23:59:59 GMT",
       "31/Dec/1969:23:59:59 +0000"},
      {999, "1970-01-01T00:00:00.999Z", "1970-01-01T00:00:00Z", "19700101T000000Z", "Thu, 01 Jan 1970 00:00:00 GMT",
       "01/Jan/1970:00:00:00 +0000"},
      {784'111'777'000, "1994-11-06T08:49:37.000Z", "1994-11-06T08:49:37Z", "19941106T084937Z",
       "Sun, 06 Nov 1994 08:49:37 GMT", "06/Nov/1994:08:49:37 +0000"},  // RFC 7231's own example
      // 2000 is a leap year (divisible by 400), 2024 one (by 4); 2100 is not (by 100).
      {951'782'400'000, "2000-02-29T00:00:00.000Z", "2000-02-29T00:00:00Z", "20000229T000000Z",
       "Tue, 29 Feb 2000 00:00:00 GMT", "29/Feb/2000:00:00:00 +0000"},
      {951'782'400'000 + kDay, "2000-03-01T00:00:00.000Z", "2000-03-01T00:00:00Z", "20000301T000000Z",
       "Wed, 01 Mar 2000 00:00:00 GMT", "01/Mar/2000:00:00:00 +0000"},
      {1'709'210'096'789, "2024-02-29T12:34:56.789Z", "2024-02-29T12:34:56Z", "20240229T123456Z",
       "Thu, 29 Feb 2024 12:34:56 GMT", "29/Feb/2024:12:34:56 +0000"},
      {4'102'444'800'000 + 59 * kDay, "2100-03-01T00:00:00.000Z", "2100-03-01T00:00:00Z", "21000301T000000Z",
       "Mon, 01 Mar 2100 00:00:00 GMT", "01/Mar/2100:00:00:00 +0000"},
      {1'797'451'553'104, "2026-12-16T20:05:53.104Z", "2026-12-16T20:05:53Z", "20261216T200553Z",
       "Wed, 16 Dec 2026 20:05:53 GMT", "16/Dec/2026:20:05:53 +0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso_ms);
    const TimePoint when{milliseconds{c.ms}};
    EXPECT_EQ(iso8601_ms(c.ms), c.iso_ms);
    std::string appended = "at ";
    // Appending has to leave what the string already holds in place.
    append_iso8601_ms(appended, c.ms);
    EXPECT_EQ(appended, std::string("at ") + c.iso_ms);
    EXPECT_EQ(iso8601_seconds(when), c.iso_seconds);
    EXPECT_EQ(sigv4_stamp(when), c.sigv4_stamp);
    // The date is the stamp's first eight characters, such as 19941106 of 19941106T084937Z.
    EXPECT_EQ(sigv4_date(when), std::string(c.sigv4_stamp, 8));
    EXPECT_EQ(http_date(when), c.http);
    EXPECT_EQ(log_time(when), c.log);
    EXPECT_EQ(parse_iso8601(c.iso_ms), when);
    // The text without a fraction has lost the milliseconds, so it reads back as the floored
    // second: -1 ms becomes -1 s, where duration_cast would give 0.
    EXPECT_EQ(parse_iso8601(c.iso_seconds), TimePoint{floor<seconds>(milliseconds{c.ms})});
  }
  // The JSON's timestamps come from milliseconds, which reach further than the clock.
  EXPECT_EQ(iso8601_ms(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
  // These two take plain milliseconds and build no TimePoint, as a 64-bit count of nanoseconds
  // only spans about 1677 to 2262.
  EXPECT_EQ(iso8601_ms(-62'135'596'800'000), "0001-01-01T00:00:00.000Z");
}

// Every 37 days and 1 h 1 min 11 s from 1900 to 2200, as gmtime and strftime write them.
TEST(TimeText, MatchesTheCLibraryOverThreeCenturies) {
  // The uneven step moves the date, weekday and time of day together: 37 days is two weekdays past
  // five weeks. The bounds are 1 January 1900 and 1 January 2200, about 2,960 instants.
  for (std::time_t t = -2'208'988'800; t < 7'258'118'400; t += 37 * 86'400 + 3'671) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    char iso[32], stamp[32], http[40];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    std::strftime(http, sizeof http, "%a, %d %b %Y %H:%M:%S GMT", &parts);  // the C locale's names
    const auto when = system_clock::from_time_t(t);
    // ASSERT ends the test at the first mismatch, so one broken rule does not report thousands of
    // instants; the printed t reproduces it.
    ASSERT_EQ(iso8601_seconds(when), iso) << t;
    ASSERT_EQ(sigv4_stamp(when), stamp) << t;
    ASSERT_EQ(http_date(when), http) << t;
    ASSERT_EQ(parse_iso8601(iso), when) << t;
  }
}

TEST(TimeText, ReadsFractionsAndOffsets) {
  const TimePoint base = system_clock::from_time_t(1'797'451'553);  // 2026-12-16T20:05:53Z
  struct Case {
    const char* text;
    nanoseconds after_base;
  };
  // Fraction digits count from the left, so .1 is 100 ms and not 1 ms. An offset is subtracted to
  // reach UTC: 14:35:53.5-05:30 is 14:35:53.5 plus 5 h 30 min, or 20:05:53.5, which is the base
  // plus 500 ms.
  const Case cases[] = {
      {"2026-12-16T20:05:53Z", 0ns},
      {"2026-12-16T20:05:53.104Z", 104ms},
      {"2026-12-16T20:05:53.1Z", 100ms},
      {"2026-12-16T20:05:53.000001Z", 1us},
      {"2026-12-16T20:05:53.123456789Z", 123'456'789ns},
      {"2026-12-16T20:05:53.1234567899999Z", 123'456'789ns},  // past the nanoseconds: dropped
      {"2026-12-16T20:05:53.999999999Z", 999'999'999ns},
      {"2026-12-16T21:05:53+01:00", 0ns},
      {"2026-12-16T14:35:53.5-05:30", 500ms},
      {"2026-12-17T00:05:53+04:00", 0ns},  // across midnight
      {"2026-12-16T20:05:53+00:00", 0ns},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso8601(c.text), base + c.after_base) << c.text;
  EXPECT_EQ(parse_iso8601("1970-01-01T00:00:00Z"), TimePoint{});
  // The fraction runs forward even before 1970: second -1 plus 500 ms is -500 ms, not -1.5 s.
  EXPECT_EQ(parse_iso8601("1969-12-31T23:59:59.5Z"), TimePoint{-500ms});
  EXPECT_EQ(parse_iso8601("2000-02-29T00:00:00Z"), system_clock::from_time_t(951'782'400));
}

TEST(TimeText, RefusesWhatIsNoTimeOrNotThisForm) {
  // Refusal is an empty optional, not an exception. The days are checked against their month and
  // year, so 31 April and 29 February 2023 fail although 31 and 29 are days elsewhere.
  const char* cases[] = {
      "",
      "2026-12-16",
      "2026-12-16T20:05:53",  // no zone
      "2026-12-16T20:05Z",
      "2026-12-16T20:05:53.Z",
      "2026-12-16T20:05:53,5Z",
      "2026-12-16 20:05:53Z",
      "2026-12-16t20:05:53Z",
      " 2026-12-16T20:05:53Z",
      "2026-12-16T20:05:53Z ",
      "2026-12-16T20:05:53ZZ",
      "+2026-12-16T20:05:53Z",
      "2026-1-16T20:05:53Z",
      "20261216T200553Z",
      "2026-12-16T20:05:53+0100",
      "2026-12-16T20:05:53+01",
      "2026-12-16T20:05:53+24:00",
      "2026-00-16T20:05:53Z",
      "2026-13-16T20:05:53Z",
      "2026-12-00T20:05:53Z",
      "2026-12-32T20:05:53Z",
      "2026-04-31T20:05:53Z",
      "2023-02-29T00:00:00Z",
      "2100-02-29T00:00:00Z",  // not a leap year
      "2026-12-16T24:00:00Z",
      "2026-12-16T23:60:00Z",
      "2026-12-16T23:59:60Z",  // a leap second the clock cannot hold
      "2026-12-16T2x:05:53Z",
      "Wed, 16 Dec 2026 20:05:53 GMT",
      "9999-12-31T23:59:59Z",  // past the clock's nanoseconds (2262)
      "1600-01-01T00:00:00Z",
  };
  for (const char* text : cases) EXPECT_EQ(parse_iso8601(text), std::nullopt) << text;
}

}  // namespace
}  // namespace redar::text
