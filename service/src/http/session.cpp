// A connection's life, one request after the other: the head under its deadline, the request
// judged and routed, its body read or left unread, its handler run on a worker, the answer sent,
// then the next request on the same connection or a close that lets the client read the answer.
//
// Coroutines (co_spawn with awaitable) rather than stackful ones: a waiting connection then holds
// only its frames, a few hundred bytes sized by the compiler, instead of a stack of its own, and
// needs no context-switching library (nor its sanitizer annotations).
#include <utility>  // before Asio's coroutine headers, which use std::exchange without it (Boost 1.74)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "http/access_log.hpp"
#include "http/session_connection.hpp"
#include "http/whole_body.hpp"

namespace redar::http {

template <class Stream>
Connection<Stream>::Connection(Stream stream, SessionShared& shared, ConnectionCaps::Ticket ticket, Peer peer,
                               std::shared_ptr<void> keep)
    : keep_(std::move(keep)),
      stream_(std::move(stream)),
      shared_(shared),
      ticket_(std::move(ticket)),
      peer_(std::move(peer)),
      head_timer_(stream_.get_executor(), Clock::time_point::max()),
      signal_(stream_.get_executor(), Clock::time_point::max()),
      in_(shared.limits.head.max_bytes + 256 * 1024) {}

template <class Stream>
net::awaitable<void> Connection<Stream>::serve() {
  // A new connection has the head deadline from its start; with TLS the handshake is part of it.
  head_deadline(shared_.limits.head_timeout);
  if constexpr (kTls) {
    beast::error_code ec;
    co_await stream_.async_handshake(net::ssl::stream_base::server, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
  }
  for (bool kept_alive = false;; kept_alive = true) {
    RequestHead head;
    switch (co_await read_head(kept_alive, head)) {
      case HeadEnd::Gone:
        co_return;
      case HeadEnd::Late:
        limit_ended("a request head did not arrive in time");
        refuse(408, "the request head did not arrive in time");
        break;
      case HeadEnd::Refused:
        if (head.status != 400) limit_ended("a request head was over the size limits");
        refuse(head.status, head.problem);
        break;
      case HeadEnd::Taken:
        if (!co_await work_out_answer(head)) co_return;
        // An answer that waits does so here, with the frames of the steps before it gone.
        if (res_.deferred && !co_await wait_for_answer()) co_return;
        break;
    }
    const bool sent = co_await send_answer();
    if (shared_.access_log) log_access();
    if (!sent) co_return;
    end_exchange();
    if (close_) {
      co_await linger();
      co_return;
    }
  }
}

// From a taken head to a composed answer (or a deferred one, which serve() waits for): the request
// routed, its body read when its route takes one, its handler run. False when the connection ended
// on the way, with no answer to send.
template <class Stream>
net::awaitable<bool> Connection<Stream>::work_out_answer(const RequestHead& head) {
  take_request();
  const bool has_body = head.has_body();
  body_length_ = head.chunked ? std::nullopt : std::optional<std::uint64_t>(head.content_length.value_or(0));

  if (shared_.router.before(req_, res_)) {
    // Answered without any handler (a CORS preflight); a body it came with is not read.
    if (has_body) close_ = true;
    compose();
    co_return true;
  }
  route_ = shared_.router.find(req_);
  if (!route_) {
    refuse(404, "not found", has_body);
    co_return true;
  }
  if (has_body && route_->body_limit == 0) {
    refuse(413, "this request takes no body");
    co_return true;
  }
  if (body_length_ && *body_length_ > route_->body_limit) {
    limit_ended("a request body was over its route's limit");
    refuse(413, "the request body is too large");
    co_return true;
  }
  parser_->body_limit(route_->body_limit);
  const Route& route = *route_;

  if (route.stream) {
    // The handler judges the head and gives the body's reader, or answers by itself.
    auto judge = [&] { Router::guarded(res_, [&] { reader_ = route.stream(req_, res_); }); };
    co_await on_worker(judge);
    if (!reader_) {
      if (has_body) close_ = true;  // refused before its body was read
      compose();
      co_return true;
    }
    if (!has_body) {
      co_await finish_body(BodyEnd::Complete);
      co_return true;
    }
  } else if (has_body) {
    reader_ = whole_body(req_, route.body_limit, route.handle);
  } else {
    // The worker composes the answer and writes what the socket takes at once: nothing else of this
    // connection runs meanwhile (no read is under way, and the head's deadline is off: its timer, if it
    // ends now, only waits again).
    auto handle = [&] {
      Router::guarded(res_, [&] { route.handle(req_, res_); });
      if (res_.deferred) return;
      compose();
      write_at_once();
    };
    co_await on_worker(handle);
    co_return true;
  }

  const auto end = co_await read_body();
  if (end == BodyEnd::Gone) co_return false;
  if (end != BodyEnd::Refused) co_await finish_body(end);
  co_return true;
}

// The answer to a body read whole or in part, from its reader (on a worker).
template <class Stream>
net::awaitable<void> Connection<Stream>::finish_body(BodyEnd end) {
  if (end == BodyEnd::Failed) {
    // The reader threw: its exception is the answer, and the rest of the body is not read.
    Router::guarded(res_, [&] { std::rethrow_exception(piece_failure_); });
    close_ = true;
  } else {
    // A reader that stopped early answers, and the connection ends: its body is not read whole.
    if (end == BodyEnd::Stopped) close_ = true;
    auto finish = [&] { Router::guarded(res_, [&] { reader_->finish(end == BodyEnd::Complete, res_); }); };
    co_await on_worker(finish);
  }
  compose();
}

template <class Stream>
void Connection<Stream>::end_exchange() {
  req_ = Request();
  res_ = Response();
  reader_.reset();
  parser_.reset();
  piece_failure_ = nullptr;
  route_ = nullptr;
  std::string().swap(body_);
  if (out_.capacity() > 64 * 1024) std::string().swap(out_);
}

template class Connection<PlainStream>;
template class Connection<TlsStream>;

namespace {

// The connection's coroutine holds it: it ends with the coroutine, or with the last work a worker
// still does for it.
template <class Stream>
net::awaitable<void> run(std::shared_ptr<Connection<Stream>> connection) {
  co_await connection->serve();
}

template <class Stream>
void launch(std::shared_ptr<Connection<Stream>> connection, const net::any_io_executor& strand) {
  net::co_spawn(strand, run(std::move(connection)), net::detached);
}

}  // namespace

void start_plain_session(net::ip::tcp::socket socket, SessionShared& shared, ConnectionCaps::Ticket ticket, Peer peer) {
  auto strand = socket.get_executor();
  launch(std::make_shared<Connection<PlainStream>>(PlainStream(std::move(socket)), shared, std::move(ticket),
                                                   std::move(peer), nullptr),
         strand);
}

void start_tls_session(net::ip::tcp::socket socket, std::shared_ptr<net::ssl::context> context, SessionShared& shared,
                       ConnectionCaps::Ticket ticket, Peer peer) {
  auto& ctx = *context;
  auto strand = socket.get_executor();
  launch(std::make_shared<Connection<TlsStream>>(TlsStream(std::move(socket), ctx), shared, std::move(ticket),
                                                 std::move(peer), std::move(context)),
         strand);
}

}  // namespace redar::http
