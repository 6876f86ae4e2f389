#include "server.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "http/http_server.hpp"
#include "http/http_util.hpp"
#include "service.hpp"
#include "store/data_dir.hpp"

namespace redar {

std::string Service::origin_for(const httplib::Request& req) const {
  if (!public_origin.empty()) return public_origin;
  // Listening on a wildcard address: answer with the host the client used, when it looks like one.
  auto host = req.get_header_value("Host");
  bool ok = !host.empty() && host.size() < 256;
  for (char c : host)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                c == ':' || c == '[' || c == ']');
  return "http://" + (ok ? host : std::string("127.0.0.1:") + std::to_string(req.local_port));
}

namespace {

std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Room for the multipart framing around the largest allowed file.
std::int64_t upload_body_limit(const cli::ServeOptions& options) {
  return options.max_upload + 1024 * 1024;
}

// The body each route takes: the upload route (which also creates folders from JSON) up to the
// largest file, the other routes with a body a small JSON object, the rest none. Paths no route
// takes get nullopt, so that a body sent to them is refused unread.
http::Server::BodyLimit body_limit(const cli::ServeOptions& options) {
  const auto upload = static_cast<std::uint64_t>(upload_body_limit(options));
  return [upload](std::string_view method, std::string_view path) -> std::optional<std::uint64_t> {
    constexpr std::string_view files = "/api/redar/files";
    const bool item = path.size() > files.size() + 1 && path.starts_with(files) && path[files.size()] == '/' &&
                      path.find('/', files.size() + 1) == std::string_view::npos;
    if (method == "POST" && path == files) return upload;
    if (method == "POST" && path == "/api/auth/login") return http::kMaxJsonBody;
    if ((method == "PUT" || method == "DELETE") && item) return http::kMaxJsonBody;
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") return 0;
    return std::nullopt;
  };
}

// Connections waiting for a request, within the open-file limit (with room for the database,
// content files and the listening socket).
std::size_t connection_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1000;
  return limit.rlim_cur > 256 ? static_cast<std::size_t>(limit.rlim_cur) - 128 : 128;
}

void install_errors(httplib::Server& server) {
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const ServiceError& e) {
      if (e.kind() == ErrorKind::Unauthorized) res.set_header("WWW-Authenticate", "Bearer");
      // A body refused for its size fails the handler's reading; the size is the reason.
      if (http::body_too_large() && e.kind() != ErrorKind::TooLarge)
        return http::send_error(res, 413, "the request body is too large");
      http::send_error(res, http::status_of(e.kind()), e.what());
    } catch (const std::exception& e) {
      std::cerr << "redar-service: internal error: " << e.what() << std::endl;
      http::send_error(res, 500, "internal error");
    } catch (...) {
      http::send_error(res, 500, "internal error");
    }
  });
  // Statuses that httplib sets by itself (unknown route, body over the payload limit, bad request
  // line) get a JSON body like the rest.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (http::body_too_large()) res.status = 413;
    http::send_error(res, res.status,
                     res.status == 404   ? "not found"
                     : res.status == 413 ? "the request body is too large"
                     : res.status >= 500 ? "internal error"
                                         : "bad request");
    return httplib::Server::HandlerResponse::Handled;
  }));
}

}  // namespace

int serve(const cli::ServeOptions& options) {
  // Two malloc arenas instead of glibc's default of eight per core: each of the worker threads
  // would otherwise keep an arena of its own holding the peak of the large listing answers it built,
  // which adds up to tens of MiB at rest for no measurable gain in speed.
  ::mallopt(M_ARENA_MAX, 2);
  // SIGINT and SIGTERM are taken by one thread with sigwait; every other thread blocks them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  data_dir::ensure(options.data_dir);
  data_dir::ServeLock lock(options.data_dir);
  Store store(data_dir::database(options.data_dir).string(), static_cast<std::size_t>(options.threads) + 2);
  ContentStore content(options.data_dir);
  if (auto removed = content.sweep(store.all_blobs()); removed > 0)
    std::cerr << "redar-service: removed " << removed << " unfinished or orphaned content file(s)" << std::endl;
  store.drop_expired_tokens(http::now_s());

  Service service(options, store, content, LinkSigner(data_dir::link_key(options.data_dir)));

  http::Server server;
  server.set_workers(static_cast<std::size_t>(options.threads));
  http::ReceptionSettings reception;
  reception.head_timeout = std::chrono::seconds(options.head_timeout);
  reception.max_connections = connection_limit();
  server.set_reception(reception);
  server.set_body_limit(body_limit(options));
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  server.set_payload_max_length(static_cast<std::size_t>(upload_body_limit(options)));
  // Only SO_REUSEADDR: httplib's default adds SO_REUSEPORT, which would let a second service
  // share a busy port silently instead of failing to listen.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  install_errors(server);
  install_cors(server, service);
  install_auth_routes(server, service);
  install_file_routes(server, service);
  install_download_route(server, service);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
    if (port < 0) port = 0;
  } else if (!server.bind_to_port(options.host, port)) {
    port = 0;
  }
  if (port == 0) {
    std::cerr << "redar-service: cannot listen on " << options.host << ":" << options.port
              << " (address in use or not available)" << std::endl;
    return 1;
  }
  bool wildcard = options.host == "0.0.0.0" || options.host == "::" || options.host.empty();
  auto url = "http://" + host_for_url(options.host) + ":" + std::to_string(port);
  if (!wildcard) service.public_origin = url;

  std::thread stopper([&server, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  });
  std::cout << "listening on " << url << std::endl;
  bool ok = server.listen_after_bind();
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
}

}  // namespace redar
