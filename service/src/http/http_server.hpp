#pragma once
// httplib's server with its connection handling replaced:
//  - a reception thread (reception.hpp) waits for every request head with epoll, under a deadline
//    and size limits, so that idle or slow clients hold no worker; a worker takes the connection
//    once a head is complete;
//  - each request's body is held to its route's limit whatever its framing: a body that no route
//    takes, or one over the limit, is refused without being read, and the connection is closed;
//    a request with neither Content-Length nor chunked framing has no body;
//  - each connection reads through its own 64 KiB buffer (httplib's stream makes two system calls
//    for every 4 KiB of a body, which holds an upload far below disk speed);
//  - httplib's multipart parser (which stores whole parts in memory for some routes and scans the
//    body slowly) is bypassed: a multipart/form-data request reaches its handler as raw bytes, with
//    its media type moved from Content-Type to kFormTypeHeader, and the service parses the stream.
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "http/reception.hpp"

namespace redar::http {

inline constexpr const char* kFormTypeHeader = "X-Redar-Form-Type";

// Whether the request came as multipart/form-data; form_type gives its original media type.
bool is_form_data(const httplib::Request& req);
std::string form_type(const httplib::Request& req);

// Whether the request being handled on this thread was refused for the size of its body (declared
// over its route's limit, or read up to the limit); the connection is closed after the answer.
bool body_too_large();

class Server : public httplib::Server {
 public:
  // The largest body a method and path take (0: none), or nullopt when no route takes them.
  using BodyLimit = std::function<std::optional<std::uint64_t>(std::string_view method, std::string_view path)>;

  Server();
  ~Server() override;
  void set_workers(std::size_t count) { workers_ = count; }
  void set_body_limit(BodyLimit limit) { body_limit_ = std::move(limit); }
  void set_reception(ReceptionSettings settings) { settings_ = settings; }

 private:
  class Dispatch;
  bool process_and_close_socket(socket_t sock) override;
  void start();
  void shut_down();
  void serve(const std::shared_ptr<Connection>& connection);
  bool running() const { return svr_sock_ != INVALID_SOCKET; }

  std::size_t workers_ = 8;
  BodyLimit body_limit_;
  ReceptionSettings settings_;
  std::unique_ptr<httplib::ThreadPool> pool_;
  std::unique_ptr<Reception> reception_;
};

}  // namespace redar::http
