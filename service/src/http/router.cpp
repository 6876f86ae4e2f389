/*
 * Keeps the routes in the order they were added, matches requests against them and turns what a
 * handler throws into a JSON answer.
 */
#include "http/router.hpp"

#include "errors.hpp"
#include "http/http_util.hpp"
#include "log/log.hpp"

namespace redar::http {

void Router::add(std::string method, const std::string& pattern, std::uint64_t body_limit, Handler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), body_limit, std::move(handler), {}});
}

void Router::add_stream(std::string method, const std::string& pattern, std::uint64_t body_limit,
                        StreamHandler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), body_limit, {}, std::move(handler)});
}

// The first matching route wins, and its pattern must cover the whole path. The returned pointer
// lasts only until another route is added, since the vector may move its elements.
const Route* Router::find(Request& req) const {
  const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
  std::smatch match;
  for (const auto& route : routes_) {
    if (route.method != method || !std::regex_match(req.path, match, route.pattern)) continue;
    req.matches.assign(match.begin(), match.end());
    return &route;
  }
  return nullptr;
}

void Router::guarded(Response& res, const std::function<void()>& work) {
  try {
    work();
  } catch (const ServiceError& e) {
    // A source or deferred answer set before the throw would otherwise stand in place of the JSON
    // body.
    res.file.reset();
    res.deferred.reset();
    if (e.kind() == ErrorKind::Unauthorized) res.set_header("WWW-Authenticate", "Bearer");
    send_error(res, e);
  } catch (const std::exception& e) {
    // The exception's text goes to the log only; the client gets a fixed message.
    log::error("internal error: ", e.what());
    res.file.reset();
    res.deferred.reset();
    send_error(res, 500, "internal error");
  } catch (...) {
    res.file.reset();
    res.deferred.reset();
    send_error(res, 500, "internal error");
  }
}

}  // namespace redar::http
