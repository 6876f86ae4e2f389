#include "http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "http/session.hpp"
#include "http/tls_context.hpp"
#include "log/log.hpp"

namespace redar::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// The whole answer to a connection over the total cap, sent without waiting, if the socket takes it.
constexpr std::string_view kTooMany =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Content-Length: 36\r\nRetry-After: 1\r\nConnection: close\r\n\r\n"
    "{\"error\":\"too many open connections\"}";

// What the kernel may hold of an answer not yet sent, per connection.
constexpr std::size_t kUnsentLimit = 64 * 1024;

// Open connections in all: as many as given, or with 0 as many as the open-file limit leaves room
// for beside the database, content files and the listening socket.
std::size_t connection_cap(std::size_t given) {
  if (given > 0) return given;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1000;
  return limit.rlim_cur > 256 ? static_cast<std::size_t>(limit.rlim_cur) - 128 : 128;
}

}  // namespace

struct Server::State {
  State(const Router& router, Limits limits, std::size_t worker_count)
      : workers(worker_count), shared{router,
                                      limits,
                                      ConnectionCaps(connection_cap(limits.max_connections), limits.max_per_address),
                                      LimitLog(),
                                      workers,
                                      nullptr} {}

  WorkerPool workers;
  SessionShared shared;
  std::filesystem::path cert, key;
  mutable std::mutex tls_mutex;
  std::shared_ptr<net::ssl::context> tls;
  // Last: destroyed first, with the connections their queues still hold. One event loop per I/O
  // thread, each connection on one of them: the thread that sees a socket ready runs its handler
  // itself, with no hand-off to another thread of a shared loop on the way (which showed in the time
  // to answer a small request). `io` also listens; the others exist while the server runs, and
  // outlive `io`, whose pending accept holds a socket made for one of them.
  std::vector<std::unique_ptr<net::io_context>> more_io;
  net::io_context io{1};
  std::size_t next_io = 0;
  tcp::acceptor acceptor{io};
  net::steady_timer accept_pause{io};
  std::vector<std::thread> io_threads;
  bool joined = false;

  // The loop of the next connection, in turn.
  net::io_context& pick_io() {
    const auto at = next_io++ % (more_io.size() + 1);
    return at == 0 ? io : *more_io[at - 1];
  }

  std::shared_ptr<net::ssl::context> tls_context() const {
    // Returns a copy of the pointer, so the caller's context survives a reload that replaces the
    // member.
    std::lock_guard lock(tls_mutex);
    return tls;
  }

  void accept_next() {
    acceptor.async_accept(net::make_strand(pick_io()), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors or memory for a moment: wait a little instead of spinning.
        accept_pause.expires_after(std::chrono::milliseconds(50));
        accept_pause.async_wait([this](beast::error_code e) {
          if (!e) accept_next();
        });
        return;
      }
      admit(std::move(socket));
      accept_next();
    });
  }

  void admit(tcp::socket socket) {
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    const auto local = socket.local_endpoint(ec);
    if (ec) return;
    Peer peer{remote.address().to_string(), local.port()};
    ConnectionCaps::Ticket ticket;
    const auto verdict = shared.caps.admit(peer.address, ticket);
    if (verdict != ConnectionCaps::Verdict::Admitted) {
      const bool all = verdict == ConnectionCaps::Verdict::TooManyInAll;
      shared.log.note(peer.address, all ? "a connection was refused: too many open connections"
                                        : "a connection was refused: too many open connections from this client");
      if (!tls_context()) [[maybe_unused]]
        auto sent = ::send(socket.native_handle(), kTooMany.data(), kTooMany.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      socket.close(ec);
      return;
    }
    // An answer goes out in more than one write at times (head and body, file pieces); without
    // this, Nagle's algorithm holds the later write until the client's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    // The kernel queues at most this much not yet sent on a connection. Without it the send buffer
    // of a reader that takes nothing grows to megabytes of kernel memory: a thousand of them push the
    // whole machine's TCP memory into pressure, where the kernel drops packets of every other
    // connection and each drop costs a 200 ms retransmission. Bytes on their way still grow with the
    // congestion window, so a fast client's speed is unchanged.
    const int unsent = static_cast<int>(kUnsentLimit);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    if (auto context = tls_context())
      start_tls_session(std::move(socket), std::move(context), shared, std::move(ticket), std::move(peer));
    else
      start_plain_session(std::move(socket), shared, std::move(ticket), std::move(peer));
  }

  void join_all() {
    // The I/O threads end first, as their handlers can still give work to the pool. run() and the
    // destructor both come here, and the second call finds nothing left to join. It must not be
    // called from one of these threads.
    for (auto& t : io_threads)
      if (t.joinable()) t.join();
    io_threads.clear();
    if (!joined) {
      workers.join();
      joined = true;
    }
  }
};

Server::Server(const Router& router, Limits limits, std::size_t workers)
    : state_(std::make_unique<State>(router, limits, workers)) {}

Server::~Server() {
  // After run() has returned, the posted handler is never executed, just destroyed with io.
  stop();
  state_->join_all();
}

void Server::use_tls(const std::filesystem::path& cert, const std::filesystem::path& key) {
  // Loaded before the lock is taken and before anything is stored: if it throws, the earlier
  // certificate and paths stay in use.
  auto context = load_tls_context(cert, key);
  std::lock_guard lock(state_->tls_mutex);
  state_->cert = cert;
  state_->key = key;
  state_->tls = std::move(context);
}

bool Server::tls() const {
  return state_->tls_context() != nullptr;
}

bool Server::reload_tls() {
  std::filesystem::path cert, key;
  {
    std::lock_guard lock(state_->tls_mutex);
    if (!state_->tls) return true;
    cert = state_->cert;
    key = state_->key;
  }
  try {
    auto context = load_tls_context(cert, key);
    std::lock_guard lock(state_->tls_mutex);
    state_->tls = std::move(context);
  } catch (const std::exception& e) {
    log::error("the TLS certificate was not reloaded, the previous one stays: ", e.what());
    return false;
  }
  log::info("TLS certificate reloaded");
  return true;
}

int Server::listen(const std::string& host, int port) {
  beast::error_code ec;
  // Takes numeric addresses only: a name such as "localhost" gives -1, and an empty host means
  // every IPv4 interface.
  const auto address = net::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
  if (ec) return -1;
  auto& acceptor = state_->acceptor;
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only: a second service on a busy port must fail to listen, not share it.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close(ec);
    return -1;
  }
  // Asked from the socket, so that port 0 returns the port the system picked.
  return acceptor.local_endpoint().port();
}

void Server::run(std::size_t io_threads) {
  auto& state = *state_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
  for (std::size_t i = 1; i < io_threads; ++i) {
    state.more_io.push_back(std::make_unique<net::io_context>(1));
    busy.push_back(net::make_work_guard(*state.more_io.back()));  // runs until stopped, with or without connections
  }
  state.accept_next();
  for (auto& loop : state.more_io) state.io_threads.emplace_back([&loop = *loop] { loop.run(); });
  state.io.run();
  state.join_all();
}

void Server::stop() {
  net::post(state_->io, [state = state_.get()] {
    beast::error_code ignored;
    state->acceptor.close(ignored);
    state->accept_pause.cancel();
    for (auto& loop : state->more_io) loop->stop();
    state->io.stop();
  });
}

void Server::log_access(AccessLog* log) {
  state_->shared.access_log = log;
}

}  // namespace redar::http
