#include "http/session_date.hpp"

#include <time.h>

namespace redar::http {

namespace {

void two_digits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void format_http_date(std::time_t at, char* out) {
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::tm t{};
  ::gmtime_r(&at, &t);
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  const std::string_view days(kDays), months(kMonths);
  days.copy(out, 3, static_cast<std::size_t>(t.tm_wday) * 3);
  out[3] = ',';
  out[4] = ' ';
  two_digits(out + 5, t.tm_mday);
  out[7] = ' ';
  months.copy(out + 8, 3, static_cast<std::size_t>(t.tm_mon) * 3);
  out[11] = ' ';
  const int year = t.tm_year + 1900;
  two_digits(out + 12, year / 100 % 100);
  two_digits(out + 14, year % 100);
  out[16] = ' ';
  two_digits(out + 17, t.tm_hour);
  out[19] = ':';
  two_digits(out + 20, t.tm_min);
  out[22] = ':';
  two_digits(out + 23, t.tm_sec);
  std::string_view(" GMT").copy(out + 25, 4);
}

std::string_view http_date_now() {
  thread_local std::time_t second = -1;
  thread_local char text[kHttpDateSize];
  // The coarse clock is read from memory the kernel maps in, without a system call.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != second) {
    format_http_date(now.tv_sec, text);
    second = now.tv_sec;
  }
  return {text, kHttpDateSize};
}

}  // namespace redar::http
