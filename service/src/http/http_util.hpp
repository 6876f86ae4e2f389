#pragma once
// Small pieces shared by the routes: clocks, JSON answers, error mapping, and bounded body reading
// that always consumes the whole request body so that the connection stays usable.
#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "errors.hpp"

namespace redar::http {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr std::size_t kMaxJsonBody = 64 * 1024;

std::int64_t now_ms();
std::int64_t now_s();
// 2026-01-31T12:00:00.000Z
std::string iso8601(std::int64_t ms);
// Appends the same text to `out` without a temporary string.
void append_iso8601(std::string& out, std::int64_t ms);

void send_json(httplib::Response& res, int status, const nlohmann::json& body);
// Sends JSON text that is already written, without copying it.
void send_json_text(httplib::Response& res, int status, std::string&& body);
void send_error(httplib::Response& res, int status, const std::string& message);
int status_of(ErrorKind kind);

// The body of a JSON request as an object: checks the media type (415), the size (413) and the
// syntax (400). The whole body is read when it is refused for its type or syntax.
nlohmann::json read_json_object(const httplib::Request& req, const httplib::ContentReader& reader);
// Reads and discards whatever body the request has; false when it could not be read whole.
bool drain(const httplib::Request& req, const httplib::ContentReader& reader);

}  // namespace redar::http
