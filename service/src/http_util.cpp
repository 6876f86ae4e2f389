/*
 * Holds what the routes share: the clock and its text form, JSON answers, the HTTP status of each
 * error kind, and the reading of a JSON request body. read_json_object reports a bad body by
 * throwing a ServiceError, whose kind status_of can turn into a status. A body of the wrong type
 * is drained before the throw.
 */
#include "http_util.hpp"

#include <chrono>
#include <ctime>

namespace redar::http {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_s() { return now_ms() / 1000; }

// Splits the milliseconds into whole seconds for the calendar fields and a remainder for the
// fraction: 1700000000123 gives 2023-11-14T22:13:20.123Z.
std::string iso8601(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // gmtime_r gives UTC, as the Z in the text promises, and fills the caller's tm instead of a
  // buffer shared between threads.
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, nlohmann::json{{"error", message}});
}

int status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadInput: return 400;
    case ErrorKind::Unauthorized: return 401;
    case ErrorKind::Forbidden: return 403;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::Conflict: return 409;
    case ErrorKind::TooLarge: return 413;
    case ErrorKind::Unsupported: return 415;
    case ErrorKind::RateLimited: return 429;
  }
  // A kind without a case above is answered as an internal error.
  return 500;
}

void drain(const httplib::Request& req, const httplib::ContentReader& reader) {
  auto discard = [](const char*, std::size_t) { return true; };
  // httplib hands over a multipart body through two callbacks, one for part headers and one for
  // data, and any other body through one. Returning true keeps the reading going to the end.
  if (req.is_multipart_form_data()) {
    reader([](const httplib::MultipartFormData&) { return true; }, discard);
  } else {
    reader(discard);
  }
}

nlohmann::json read_json_object(const httplib::Request& req, const httplib::ContentReader& reader) {
  auto type = req.get_header_value("Content-Type");
  // Parameters are cut off; without a semicolon, find gives npos and substr keeps the whole text.
  // "Application/JSON ; charset=utf-8" ends up as "application/json".
  auto base = type.substr(0, type.find(';'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base != "application/json") {
    drain(req, reader);
    throw ServiceError(ErrorKind::Unsupported, "the body must be application/json");
  }
  std::string body;
  bool too_large = false;
  bool complete = reader([&](const char* data, std::size_t n) {
    // Once set, the flag stays, so no later, smaller piece is appended after a gap. The callback
    // still returns true, and the rest of the body is read and dropped.
    if (body.size() + n > kMaxJsonBody) too_large = true;
    if (!too_large) body.append(data, n);
    return true;
  });
  if (too_large) throw ServiceError(ErrorKind::TooLarge, "the JSON body is too large");
  if (!complete) throw ServiceError(ErrorKind::BadInput, "the body could not be read");
  // With exceptions turned off, bad JSON gives a discarded value, which the next line turns into a
  // BadInput error.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) throw ServiceError(ErrorKind::BadInput, "the body is not valid JSON");
  if (!json.is_object()) throw ServiceError(ErrorKind::BadInput, "the body must be a JSON object");
  return json;
}

}  // namespace redar::http
