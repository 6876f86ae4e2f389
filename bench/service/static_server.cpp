// Baseline for the listing benchmark: serves a directory as static files with the same HTTP
// library, the same connection handling (redar::http::Server: its reception and its own pool of
// workers) and the same keep-alive settings as redar-service, so that the ratio between the two shows what the service
// itself costs per listing.
//   redar-bench-static-server DIR THREADS
// Prints "listening on http://127.0.0.1:PORT" (a free port) and serves until SIGTERM.
#include <httplib.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "http/http_server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: redar-bench-static-server DIR THREADS\n";
    return 2;
  }
  const auto threads = static_cast<std::size_t>(std::atoi(argv[2]));
  redar::http::Server server;
  // The server's own task queue starts its reception and workers; replacing it would leave them unset.
  server.set_workers(threads);
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(5);
  server.set_file_extension_and_mimetype_mapping("json", "application/json; charset=utf-8");
  if (!server.set_mount_point("/", argv[1])) {
    std::cerr << "not a directory: " << argv[1] << "\n";
    return 1;
  }
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
