/*
 * Composes JSON answers and reads JSON request bodies. Every answer ends in send_json_text, which
 * fills in the response. A ServiceError gets its status and code from the kAnswers table; an error
 * known only by its status gets its code from a switch. read_json_object refuses a body by
 * throwing a ServiceError, which send_error can turn into an answer.
 */
#include "http/http_util.hpp"

#include <chrono>

#include "text/ascii.hpp"

namespace redar::http {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_s() {
  return now_ms() / 1000;
}

void send_json(Response& res, int status, const nlohmann::json& body) {
  // dump() throws on a string that is not valid UTF-8, so text quoted from a request must be made
  // valid before it gets here.
  send_json_text(res, status, body.dump());
}

void send_json_text(Response& res, int status, std::string&& body) {
  res.status = status;
  res.body = std::move(body);
  res.file.reset();
  res.set_header("Content-Type", kJsonType);
}

void send_error(Response& res, int status, const std::string& message) {
  send_json(res, status, nlohmann::json{{"error", message}, {"code", code_of_status(status)}});
}

void send_error(Response& res, const ServiceError& e) {
  auto body = nlohmann::json{{"error", e.what()}, {"code", code_of(e.kind())}};
  // The extra text must be a JSON object: parse() or update() throws on anything else. Its members
  // are merged over the two above, so an extra "code" would replace the one set here.
  if (!e.extra().empty()) body.update(nlohmann::json::parse(e.extra()));
  send_json(res, status_of(e.kind()), body);
}

namespace {

struct KindAnswer {
  ErrorKind kind;
  int status;
  const char* code;
};

// Kinds may share a status but not a code: Conflict and NameTaken both answer 409. A kind without
// a row here falls back to 500 "internal".
constexpr KindAnswer kAnswers[] = {
    {ErrorKind::BadInput, 400, "bad_request"},
    {ErrorKind::InvalidName, 400, "invalid_name"},
    {ErrorKind::NotAFolder, 400, "not_a_folder"},
    {ErrorKind::NotAFile, 400, "not_a_file"},
    {ErrorKind::Unauthorized, 401, "unauthorized"},
    {ErrorKind::Forbidden, 403, "forbidden"},
    {ErrorKind::NotFound, 404, "not_found"},
    {ErrorKind::Conflict, 409, "conflict"},
    {ErrorKind::NameTaken, 409, "name_taken"},
    {ErrorKind::Cycle, 409, "cycle"},
    {ErrorKind::InTrash, 409, "in_trash"},
    {ErrorKind::CursorExpired, 410, "cursor_expired"},
    {ErrorKind::VersionMismatch, 412, "version_mismatch"},
    {ErrorKind::TooLarge, 413, "too_large"},
    {ErrorKind::Quota, 413, "quota"},
    {ErrorKind::Unsupported, 415, "unsupported_media_type"},
    {ErrorKind::RateLimited, 429, "rate_limited"},
    {ErrorKind::Busy, 503, "busy"},
    {ErrorKind::NoSpace, 507, "no_space"},
};

}  // namespace

int status_of(ErrorKind kind) {
  for (const auto& a : kAnswers)
    if (a.kind == kind) return a.status;
  return 500;
}

const char* code_of(ErrorKind kind) {
  for (const auto& a : kAnswers)
    if (a.kind == kind) return a.code;
  return "internal";
}

const char* code_of_status(int status) {
  switch (status) {
    case 400:
      return "bad_request";
    case 401:
      return "unauthorized";
    case 403:
      return "forbidden";
    case 404:
      return "not_found";
    case 405:
      return "method_not_allowed";
    case 408:
      return "timeout";
    case 409:
      return "conflict";
    case 411:
      return "length_required";
    case 412:
      return "version_mismatch";
    case 413:
      return "too_large";
    case 414:
      return "uri_too_long";
    case 415:
      return "unsupported_media_type";
    case 416:
      return "range_not_satisfiable";
    case 429:
      return "rate_limited";
    case 431:
      return "header_too_large";
    case 503:
      return "busy";
    case 507:
      return "no_space";
  }
  // For a status without a case: 502 gives "internal", 422 gives "bad_request".
  return status >= 500 ? "internal" : "bad_request";
}

bool is_form_data(const Request& req) {
  return text::istarts_with(req.header("Content-Type"), "multipart/form-data");
}

nlohmann::json read_json_object(const Request& req) {
  auto type = req.header("Content-Type");
  // Parameters are cut off, so "application/json; charset=utf-8" passes; without a ';' find()
  // gives npos and the whole value is kept.
  auto base = std::string_view(type).substr(0, type.find(';'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (!text::iequals(base, "application/json"))
    throw ServiceError(ErrorKind::Unsupported, "the body must be application/json");
  if (req.body.size() > kMaxJsonBody) throw ServiceError(ErrorKind::TooLarge, "the JSON body is too large");
  // With exceptions off, malformed text yields a discarded value, which becomes BadInput below
  // instead of a parse_error.
  auto json = nlohmann::json::parse(req.body, nullptr, false);
  if (json.is_discarded()) throw ServiceError(ErrorKind::BadInput, "the body is not valid JSON");
  if (!json.is_object()) throw ServiceError(ErrorKind::BadInput, "the body must be a JSON object");
  return json;
}

}  // namespace redar::http
