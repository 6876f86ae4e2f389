#pragma once
// The service's routes: method, path pattern, the largest body each takes, and its handler. A
// handler runs on a worker thread; what it throws becomes a JSON error answer. The hooks run for
// every request (before: may answer by itself, as CORS preflights do) and every answer (after).
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace redar::http {

// The whole request (its small body in Request::body) at once.
using Handler = std::function<void(Request&, Response&)>;
// A request whose body is handed over as it arrives: the handler checks the head and returns the
// reader of the body (or throws, or returns null having answered by itself).
using StreamHandler = std::function<std::unique_ptr<BodyReader>(Request&, Response&)>;

struct Route {
  std::string method;
  std::regex pattern;
  std::uint64_t body_limit = 0;  // bytes of body taken; 0: none
  Handler handle;
  StreamHandler stream;
};

class Router {
 public:
  void add(std::string method, const std::string& pattern, std::uint64_t body_limit, Handler handler);
  void add_stream(std::string method, const std::string& pattern, std::uint64_t body_limit, StreamHandler handler);
  void set_before(std::function<bool(const Request&, Response&)> hook) { before_ = std::move(hook); }
  void set_after(std::function<void(const Request&, Response&)> hook) { after_ = std::move(hook); }

  // The route for the request's method and path, with req.matches filled; null when none. HEAD
  // takes the GET routes.
  const Route* find(Request& req) const;
  // The before hook: true when it answered.
  bool before(const Request& req, Response& res) const { return before_ && before_(req, res); }
  // The after hook, for every answer.
  void after(const Request& req, Response& res) const {
    if (after_) after_(req, res);
  }
  // Runs `work` (a handler, or a body reader's step) with the service's error rules: an exception
  // replaces the answer with a JSON error.
  static void guarded(Response& res, const std::function<void()>& work);

 private:
  std::vector<Route> routes_;
  std::function<bool(const Request&, Response&)> before_;
  std::function<void(const Request&, Response&)> after_;
};

}  // namespace redar::http
