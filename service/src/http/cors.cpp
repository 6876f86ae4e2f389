// Cross-origin rules: the app's internal origin and the configured development origins get a grant
// (their own origin echoed, never a wildcard, and no credentials); any other origin gets none. The
// public pages of share links (/s/...) get no grant and no Vary from here, whoever asks.
//
// A preflight (OPTIONS with both Origin and Access-Control-Request-Method) is answered here, before
// any route: 204 with the methods and request headers admitted when the origin is granted and asks
// for nothing beyond them, 403 otherwise. Any other OPTIONS request (a resumable upload's discovery,
// say) is no preflight and goes on to the routes like every other request.
#include <algorithm>
#include <array>
#include <string_view>

#include "http/http_util.hpp"
#include "service.hpp"
#include "text/ascii.hpp"

namespace redar {

namespace {
constexpr const char* kAppOrigin = "redar://localhost";

// Methods compare exactly, as browsers send them (a lower-case "patch" is another method).
constexpr std::array<std::string_view, 7> kMethods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
// The request headers a page may set: the session, the body's type, a change's condition and the
// resumable upload's headers.
constexpr std::array<std::string_view, 8> kRequestHeaders = {"Authorization",   "Content-Type",   "If-Match",
                                                             "Tus-Resumable",   "Upload-Length",  "Upload-Offset",
                                                             "Upload-Metadata", "Upload-Checksum"};
// The answer headers a page's script may read beyond those every browser lets it: a download's
// name, a refusal's wait, an item's version, a new upload's address and what the resumable upload
// answers.
constexpr std::array<std::string_view, 13> kExposedHeaders = {
    "Content-Disposition", "Retry-After",   "ETag",        "Location",      "Upload-Offset", "Upload-Length",
    "Upload-Expires",      "Tus-Resumable", "Tus-Version", "Tus-Extension", "Tus-Max-Size",  "Tus-Checksum-Algorithm",
    "Redar-Item"};

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  std::string out;
  for (auto name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool allowed(const Service& service, const http::Request& req, const std::string& origin) {
  // The public pages of share links are for any visitor's browser, never the app's to read.
  if (origin.empty() || is_share_path(req.path)) return false;
  if (origin == kAppOrigin) return true;
  const auto& list = service.options.allowed_origins;
  return std::find(list.begin(), list.end(), origin) != list.end();
}

bool is_preflight(const http::Request& req) {
  return req.method == "OPTIONS" && req.has_header("Origin") && req.has_header("Access-Control-Request-Method");
}

bool admitted_method(std::string_view method) {
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

bool admitted_header(std::string_view name) {
  return std::any_of(kRequestHeaders.begin(), kRequestHeaders.end(),
                     [name](std::string_view known) { return text::iequals(known, name); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The first header a preflight asks for (Access-Control-Request-Headers: a comma-separated list,
// in one field or several) that is not admitted; empty when every one is.
std::string unadmitted_header(const http::Request& req) {
  auto [begin, end] = req.headers.equal_range("Access-Control-Request-Headers");
  for (auto field = begin; field != end; ++field) {
    std::string_view rest = field->second;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto name = trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!name.empty() && !admitted_header(name)) return std::string(name);
    }
  }
  return {};
}

// What a refusal may quote of a requested method or header: printable ASCII only (the answer is JSON,
// which takes no invalid UTF-8), and not much of it.
std::string shown(std::string_view text) {
  constexpr std::size_t kMax = 64;
  std::string out;
  for (char c : text.substr(0, kMax)) out += c >= 0x20 && c < 0x7F ? c : '?';
  if (text.size() > kMax) out += "...";
  return out;
}

void answer_preflight(const Service& service, const http::Request& req, http::Response& res) {
  static const std::string methods = joined(kMethods);
  static const std::string headers = joined(kRequestHeaders);
  if (!allowed(service, req, req.header("Origin"))) return http::send_error(res, 403, "this origin is not allowed");
  const auto method = req.header("Access-Control-Request-Method");
  if (!admitted_method(method))
    return http::send_error(res, 403, "the method " + shown(method) + " is not allowed across origins");
  if (auto header = unadmitted_header(req); !header.empty())
    return http::send_error(res, 403, "the header " + shown(header) + " is not allowed across origins");
  res.status = 204;
  res.set_header("Access-Control-Allow-Methods", methods);
  res.set_header("Access-Control-Allow-Headers", headers);
  res.set_header("Access-Control-Max-Age", "600");
}

// Adds the request headers an answer depends on to its Vary, keeping what a route put there.
void vary_on(http::Response& res, std::string_view names) {
  auto vary = res.header("Vary");
  res.set_header("Vary", vary.empty() ? std::string(names) : vary + ", " + std::string(names));
}
}  // namespace

void install_cors(http::Router& router, const Service& service) {
  router.set_before([&service](const http::Request& req, http::Response& res) {
    if (!is_preflight(req)) return false;
    answer_preflight(service, req, res);
    return true;
  });
  // Runs for every response, errors included, so the page can read a refusal instead of seeing a
  // failed request.
  router.set_after([&service](const http::Request& req, http::Response& res) {
    static const std::string exposed = joined(kExposedHeaders);
    if (is_share_path(req.path)) return;
    vary_on(res,
            is_preflight(req) ? "Origin, Access-Control-Request-Method, Access-Control-Request-Headers" : "Origin");
    auto origin = req.header("Origin");
    if (!allowed(service, req, origin)) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers", exposed);
  });
}

}  // namespace redar
