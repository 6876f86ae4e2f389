#pragma once
// The service's HTTP/1.1 server (plain or TLS), event-driven: a few I/O threads, each with its own
// event loop, run every socket, so a slow or idle client costs a socket and bounded buffers, never a
// thread. Route handlers and body readers run on a pool of worker threads, and each answer goes
// back to its connection.
// The library types stay inside the server's own files; this header is free of them.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "http/limits.hpp"
#include "http/router.hpp"

namespace redar::http {

class AccessLog;

class Server {
 public:
  Server(const Router& router, Limits limits, std::size_t workers);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves HTTPS with this PEM certificate chain and key (TLS 1.2 and later); throws
  // std::runtime_error naming the file that cannot be used.
  void use_tls(const std::filesystem::path& cert, const std::filesystem::path& key);
  bool tls() const;
  // Loads the certificate and key again for new connections; open ones keep theirs. On failure
  // logs one line, keeps the old ones and returns false. Without TLS it does nothing.
  bool reload_tls();

  // Writes a line per answered request to `log` (which outlives the server); null: none. Before run().
  void log_access(AccessLog* log);

  // Binds and listens (SO_REUSEADDR, never SO_REUSEPORT); returns the port, or -1.
  int listen(const std::string& host, int port);
  // Serves on this many I/O threads until stop(); returns once every thread has ended.
  void run(std::size_t io_threads = 2);
  // From any thread (a signal watcher).
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace redar::http
