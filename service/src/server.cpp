#include "server.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "changes/waiters.hpp"
#include "http/access_log.hpp"
#include "http/http_util.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "net/address.hpp"
#include "service.hpp"
#include "store/content/local.hpp"
#include "store/data_dir.hpp"
#include "store/hash_backfill.hpp"
#include "store/open.hpp"

namespace redar {

std::string Service::origin_for(const http::Request& req) const {
  if (!public_origin.empty()) return public_origin;
  // Listening on a wildcard address: answer with the host the client used, when it looks like one.
  auto host = req.header("Host");
  bool ok = !host.empty() && host.size() < 256;
  for (char c : host)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                c == ':' || c == '[' || c == ']');
  return (req.secure ? "https://" : "http://") +
         (ok ? host : std::string("127.0.0.1:") + std::to_string(req.local_port));
}

std::string Service::client_address(const http::Request& req) const {
  // An IPv4 peer of a dual-stack listener is written ::ffff:a.b.c.d.
  std::string peer = req.remote_addr;
  if (peer.rfind("::ffff:", 0) == 0 && peer.find('.') != std::string::npos) peer = peer.substr(7);
  const auto& proxies = options.trusted_proxies;
  if (std::find(proxies.begin(), proxies.end(), peer) == proxies.end()) return req.remote_addr;
  // Several X-Forwarded-For lines read as one list, in order.
  std::string last;
  auto [first, end] = req.headers.equal_range("X-Forwarded-For");
  for (auto it = first; it != end; ++it) {
    const auto& value = it->second;
    auto comma = value.rfind(',');
    last = value.substr(comma == std::string::npos ? 0 : comma + 1);
  }
  const auto begin = last.find_first_not_of(" \t");
  const auto stop = last.find_last_not_of(" \t");
  auto address = begin == std::string::npos ? std::nullopt : net::ip_address(last.substr(begin, stop - begin + 1));
  // A proxy that sent no usable address: its own stands for the client (one count for all of them).
  return address ? *address : req.remote_addr;
}

namespace {

std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Room for the multipart framing around the largest allowed file.
std::int64_t upload_body_limit(const cli::ServeOptions& options) {
  return options.max_upload + 1024 * 1024;
}

// Threads for the sockets: half the CPUs this process may run on (its affinity, as taskset or a
// cgroup's cpuset leave it), at least 2 and at most 8. With only two, listings on many kept-alive
// connections were bound by those two threads on a machine with many cores; past eight they share
// one scheduler's lock for little more.
std::size_t io_thread_count(const cli::ServeOptions& options) {
  if (options.io_threads > 0) return static_cast<std::size_t>(options.io_threads);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int available = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  return static_cast<std::size_t>(std::clamp(available / 2, 2, 8));
}

}  // namespace

int serve(const cli::ServeOptions& options) {
  // Two malloc arenas instead of glibc's default of eight per core: each of the worker threads
  // would otherwise keep an arena of its own holding the peak of the large listing answers it built,
  // which adds up to tens of MiB at rest for no measurable gain in speed.
  ::mallopt(M_ARENA_MAX, 2);
  // SIGINT, SIGTERM and SIGHUP are taken by one thread with sigwait; every other thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // A data directory holds one service's files: whatever of them is local is this instance's alone,
  // and so is the instance's name kept there.
  std::optional<data_dir::ServeLock> lock;
  if (!options.data_dir.empty()) {
    data_dir::ensure(options.data_dir);
    lock.emplace(options.data_dir);
  }
  // The long-polls waiting for a change, by owner: before the store, whose listener wakes them
  // until the store ends.
  changes::Waiters waiters;
  auto store = storage::open_metadata(options, static_cast<std::size_t>(options.threads) + 2);
  auto content = storage::open_content(options);
  // On the local disk, what a crash left (temporary files, content no item records) goes now; an
  // object store shared with other instances is collected by `gc` after a grace period instead.
  auto resumable = storage::open_resumable(options, *content);
  if (const auto* local = dynamic_cast<const content::LocalStore*>(content.get())) {
    // The content objects of resumable uploads stay: a finished one's row may not name it yet.
    auto live = store->all_blobs();
    for (auto& upload : store->all_uploads()) live.insert(std::move(upload.object_id));
    if (auto removed = local->sweep(live); removed > 0)
      log::info("removed ", removed, " unfinished or orphaned content file(s)");
  }
  // SQLite serves one instance per data directory: a lease on an upload is of its previous run.
  if (options.database.empty()) store->release_all_uploads();
  store->drop_expired_tokens(http::now_s());
  // Files stored before content hashes were kept get theirs now, before any answer is given, so
  // that every file record the service sends carries its hash (once: later starts find none).
  if (auto hashed = hash_stored_files(*store, *content); hashed > 0)
    log::info("computed the content hash of ", hashed, " stored file(s)");

  Service service(options, *store, *content,
                  LinkSigner(options.link_key.empty() ? data_dir::link_key(options.data_dir)
                                                      : data_dir::key_file(options.link_key)));
  service.waiters = &waiters;
  store->watch_changes([&waiters](std::optional<std::int64_t> owner) {
    if (owner)
      waiters.wake(*owner);
    else
      waiters.wake_all();
  });

  service.resumable = resumable.get();
  // A name kept in the data directory is this instance's across restarts: the leases its previous
  // run left (their requests died with it) go now, not once they run out. Without a data directory
  // every run has a name of its own, and the leases of the previous one run out by themselves.
  if (!options.data_dir.empty()) {
    service.instance = data_dir::instance_name(options.data_dir);
    store->release_uploads_of(service.instance);
  }

  http::Router router;
  install_cors(router, service);
  install_auth_routes(router, service);
  install_file_routes(router, service, static_cast<std::uint64_t>(upload_body_limit(options)));
  install_download_route(router, service);
  install_tus_routes(router, service, static_cast<std::uint64_t>(options.max_upload));
  install_changes_route(router, service);
  install_changes_wait_route(router, service);
  install_share_routes(router, service);
  install_share_pages(router, service);

  // Before the server, which writes to it until it ends.
  std::unique_ptr<http::AccessLog> access_log;
  if (!options.access_log.empty()) access_log = std::make_unique<http::AccessLog>(options.access_log);
  http::Server server(router, options.limits, static_cast<std::size_t>(options.threads));
  if (!options.tls_cert.empty()) server.use_tls(options.tls_cert, options.tls_key);
  server.log_access(access_log.get());
  const int port = server.listen(options.host, options.port);
  if (port < 0) {
    log::error("cannot listen on ", options.host, ":", options.port, " (address in use or not available)");
    return 1;
  }
  bool wildcard = options.host == "0.0.0.0" || options.host == "::" || options.host.empty();
  auto url =
      std::string(server.tls() ? "https://" : "http://") + host_for_url(options.host) + ":" + std::to_string(port);
  if (!options.public_origin.empty())
    service.public_origin = options.public_origin;
  else if (!wildcard)
    service.public_origin = url;

  // SIGHUP loads the TLS certificate and key again (nothing to do without TLS); SIGINT and SIGTERM
  // stop the service.
  std::atomic<bool> signalled{false};
  std::thread watcher([&server, &signalled, signals] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (sig == SIGHUP) {
        server.reload_tls();
        continue;
      }
      signalled = true;
      server.stop();
      return;
    }
  });
  std::cout << "listening on " << url << std::endl;
  server.run(io_thread_count(options));
  // The connections still waiting end with the server: no wake-up may reach their loops from now on.
  waiters.close();
  // Stopped other than by a signal: wake the watcher so it ends.
  if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  return 0;
}

}  // namespace redar
