// Baseline for the listing benchmark: serves a directory as static files through the same HTTP
// layer as redar-service (redar::http::Server: its I/O threads, its pool of workers, its
// keep-alive and limits), so that the ratio between the two shows what the service itself costs per
// listing.
//   redar-bench-static-server DIR THREADS
// Prints "listening on http://127.0.0.1:PORT" (a free port) and serves until SIGTERM.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "http/http_util.hpp"
#include "http/server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: redar-bench-static-server DIR THREADS\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  if (!std::filesystem::is_directory(dir)) {
    std::cerr << "not a directory: " << argv[1] << "\n";
    return 1;
  }
  const auto threads = static_cast<std::size_t>(std::atoi(argv[2]));
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  using namespace redar::http;
  Router router;
  // One file name under DIR (no folders, nothing that leaves it).
  router.add("GET", R"(/([A-Za-z0-9_.-]+))", 0, [&dir](Request& req, Response& res) {
    const auto name = req.matches[1];
    const int fd = name.starts_with(".") ? -1 : ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return send_error(res, 404, "not found");
    }
    res.send_file(fd, static_cast<std::uint64_t>(st.st_size),
                  name.ends_with(".json") ? kJsonType : "application/octet-stream");
  });
  Server server(router, Limits{}, threads);
  const int port = server.listen("127.0.0.1", 0);
  if (port <= 0) return 1;
  std::thread stopper([&server, stop] {
    int sig = 0;
    sigwait(&stop, &sig);
    server.stop();
  });
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;
  server.run();
  stopper.join();
  return 0;
}
