#pragma once
// Small pieces shared by the routes: clocks, JSON answers, error mapping and JSON request bodies.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "errors.hpp"
#include "http/message.hpp"

namespace redar::http {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr std::size_t kMaxJsonBody = 64 * 1024;

std::int64_t now_ms();
std::int64_t now_s();

void send_json(Response& res, int status, const nlohmann::json& body);
// Sends JSON text that is already written, without copying it.
void send_json_text(Response& res, int status, std::string&& body);
// A refusal's JSON: {"error": <message>, "code": <token>}. The first form is for refusals made
// outside the routes (the connection's own, CORS), whose code follows from the status; the second
// takes status, code and any extra members from the error.
void send_error(Response& res, int status, const std::string& message);
void send_error(Response& res, const ServiceError& e);
int status_of(ErrorKind kind);
const char* code_of(ErrorKind kind);
const char* code_of_status(int status);

// The body of a JSON request as an object: checks the media type (415), the size (413) and the
// syntax (400).
nlohmann::json read_json_object(const Request& req);
// Whether the request's body is multipart/form-data.
bool is_form_data(const Request& req);

}  // namespace redar::http
