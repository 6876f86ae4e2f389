// Cross-origin rules: the app's internal origin and the configured development origins get a grant
// (their own origin echoed, never a wildcard); any other origin gets none, and its preflight is
// refused.
#include <algorithm>

#include "http/http_util.hpp"
#include "service.hpp"

namespace redar {

namespace {
constexpr const char* kAppOrigin = "redar://localhost";

bool allowed(const Service& service, const std::string& origin) {
  if (origin.empty()) return false;
  if (origin == kAppOrigin) return true;
  const auto& list = service.options.allowed_origins;
  return std::find(list.begin(), list.end(), origin) != list.end();
}
}  // namespace

void install_cors(http::Router& router, const Service& service) {
  router.set_before([&service](const http::Request& req, http::Response& res) {
    if (req.method != "OPTIONS") return false;
    if (!allowed(service, req.header("Origin"))) {
      http::send_error(res, 403, "this origin is not allowed");
      return true;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    return true;
  });
  // Runs for every response, errors included, so the page can read a refusal instead of seeing a
  // failed request.
  router.set_after([&service](const http::Request& req, http::Response& res) {
    auto origin = req.header("Origin");
    res.set_header("Vary", "Origin");
    if (!allowed(service, origin)) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers", "Content-Disposition, Retry-After");
  });
}

}  // namespace redar
