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
  send_json_text(res, status, body.dump());
}

void send_json_text(Response& res, int status, std::string&& body) {
  res.status = status;
  res.body = std::move(body);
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
  return 500;
}

bool is_form_data(const Request& req) {
  return text::istarts_with(req.header("Content-Type"), "multipart/form-data");
}

nlohmann::json read_json_object(const Request& req) {
  auto type = req.header("Content-Type");
  auto base = std::string_view(type).substr(0, type.find(';'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (!text::iequals(base, "application/json"))
    throw ServiceError(ErrorKind::Unsupported, "the body must be application/json");
  if (req.body.size() > kMaxJsonBody) throw ServiceError(ErrorKind::TooLarge, "the JSON body is too large");
  auto json = nlohmann::json::parse(req.body, nullptr, false);
  if (json.is_discarded()) throw ServiceError(ErrorKind::BadInput, "the body is not valid JSON");
  if (!json.is_object()) throw ServiceError(ErrorKind::BadInput, "the body must be a JSON object");
  return json;
}

}  // namespace redar::http
