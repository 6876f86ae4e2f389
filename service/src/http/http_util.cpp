/*
 * Helpers for route handlers: reading the wall clock, formatting UTC timestamps, filling a
 * Response with JSON, and checking a request's media type and JSON body. send_error() goes through
 * send_json() and then send_json_text(), which does the actual writing to the response.
 * read_json_object() reports bad input by throwing ServiceError, whose kinds status_of() maps to
 * HTTP statuses.
 */
#include "http/http_util.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>

namespace redar::http {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_s() {
  return now_ms() / 1000;
}

void append_iso8601(std::string& out, std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> when{milliseconds{ms}};
  // floor rounds toward the past, which keeps the time of day non-negative before 1970: -1 ms
  // gives 1969-12-31 and 23:59:59.999, where truncation would give 1970-01-01 and a negative time.
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{when - day};
  const int year = static_cast<int>(date.year());
  const auto month = static_cast<unsigned>(date.month());
  const auto mday = static_cast<unsigned>(date.day());
  const auto hours = static_cast<unsigned>(time.hours().count());
  const auto minutes = static_cast<unsigned>(time.minutes().count());
  const auto seconds = static_cast<unsigned>(time.seconds().count());
  const auto millis = static_cast<unsigned>(time.subseconds().count());
  // The fixed layout below has room for exactly four year digits and no sign.
  if (year < 0 || year > 9999) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", year, month, mday, hours, minutes,
                          seconds, millis);
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  // The common case by hand: this runs once per item of a listing.
  char buf[24];
  auto put = [&buf](std::size_t at, unsigned value, int digits) {
    // Fills digits from the right and pads with zeros: put(5, 7, 2) writes '7' at index 6, then
    // '0' at index 5.
    for (int i = digits - 1; i >= 0; --i, value /= 10)
      buf[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(year), 4);
  buf[4] = '-';
  put(5, month, 2);
  buf[7] = '-';
  put(8, mday, 2);
  buf[10] = 'T';
  put(11, hours, 2);
  buf[13] = ':';
  put(14, minutes, 2);
  buf[16] = ':';
  put(17, seconds, 2);
  buf[19] = '.';
  put(20, millis, 3);
  buf[23] = 'Z';
  // Appended by size, since buf holds exactly 24 characters and no terminating zero.
  out.append(buf, sizeof buf);
}

std::string iso8601(std::int64_t ms) {
  std::string out;
  append_iso8601(out, ms);
  return out;
}

void send_json(Response& res, int status, const nlohmann::json& body) {
  // dump() throws on strings that are not valid UTF-8; it runs before the response is touched.
  send_json_text(res, status, body.dump());
}

void send_json_text(Response& res, int status, std::string&& body) {
  res.status = status;
  res.body = std::move(body);
  // A file set earlier would stand in place of the body, so it is released here.
  res.file.reset();
  res.set_header("Content-Type", kJsonType);
}

void send_error(Response& res, int status, const std::string& message) {
  send_json(res, status, nlohmann::json{{"error", message}});
}

int status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadInput:
      return 400;
    case ErrorKind::Unauthorized:
      return 401;
    case ErrorKind::Forbidden:
      return 403;
    case ErrorKind::NotFound:
      return 404;
    case ErrorKind::Conflict:
      return 409;
    case ErrorKind::TooLarge:
      return 413;
    case ErrorKind::Unsupported:
      return 415;
    case ErrorKind::RateLimited:
      return 429;
    case ErrorKind::Busy:
      return 503;
    case ErrorKind::NoSpace:
      return 507;
  }
  // Reached only for a value that no case names; leaving out a default lets compilers warn about
  // an unhandled enumerator.
  return 500;
}

bool is_form_data(const Request& req) {
  constexpr std::string_view prefix = "multipart/form-data";
  const auto type = req.header("Content-Type");
  if (type.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != prefix[i]) return false;
  return true;
}

nlohmann::json read_json_object(const Request& req) {
  auto type = req.header("Content-Type");
  // Without a semicolon find gives npos and substr keeps the whole value. Parameters such as a
  // charset are thus ignored in the comparison.
  auto base = type.substr(0, type.find(';'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base != "application/json") throw ServiceError(ErrorKind::Unsupported, "the body must be application/json");
  // Checked before parsing, so an oversized body costs no parse.
  if (req.body.size() > kMaxJsonBody) throw ServiceError(ErrorKind::TooLarge, "the JSON body is too large");
  // The false argument turns off parse exceptions; a syntax error yields a discarded value
  // instead, tested next.
  auto json = nlohmann::json::parse(req.body, nullptr, false);
  if (json.is_discarded()) throw ServiceError(ErrorKind::BadInput, "the body is not valid JSON");
  if (!json.is_object()) throw ServiceError(ErrorKind::BadInput, "the body must be a JSON object");
  return json;
}

}  // namespace redar::http
