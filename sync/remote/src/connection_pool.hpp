// HTTP exchanges over libcurl for the drive client. Each exchange borrows an idle connection (a
// curl handle with its own multi handle, whose connection cache keeps the TCP or TLS connection
// alive for the next request) or makes one; several threads exchange at once on different ones.
// stop() wakes every exchange in flight, which then ends with DriveError stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redar/sync/remote/drive_client.hpp"

namespace redar::sync::remote {

struct HttpRequest {
  std::string method = "GET";
  std::string url;                   // absolute
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string_view> body;
  // Receives the body of a 2xx answer as it arrives (else the answer's body is kept); false stops.
  std::function<bool(std::string_view)> sink;
  // Overrides the client's stall timeout (a long-poll moves no byte while it waits).
  std::optional<std::chrono::seconds> stall_timeout;
  // Sends the head alone first (Expect: 100-continue), so that a refusal before the body costs no
  // byte of it and arrives whole rather than as a connection reset amid the body.
  bool expect_continue = false;
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last of a repeated one
  std::string body;
  bool sink_stopped = false;  // the sink returned false

  const std::string* header(const std::string& lower_name) const;
};

class ConnectionPool {
 public:
  explicit ConnectionPool(const ClientOptions& options);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Throws DriveError offline when no answer came, stopped after stop().
  HttpResponse perform(const HttpRequest& request);
  void stop();
  bool stopped() const { return stopped_; }
  // Sleeps up to `delay`, less when stopped meanwhile; false when stopped.
  bool pause(std::chrono::milliseconds delay);

 private:
  struct Connection;
  std::unique_ptr<Connection> borrow();
  void give_back(std::unique_ptr<Connection> connection);

  const ClientOptions& options_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::vector<Connection*> busy_;
};

}  // namespace redar::sync::remote
