// Deferred answers: after its handler, a request whose answer waits (deferred.hpp) waits on the
// connection's strand for a wake-up, its deadline or the client leaving, with no worker held: one
// wait on the socket's readability, which the wake-up and the deadline (the head timer's) cancel. A
// wake-up has the answer rechecked on a worker; the client leaving ends the connection at once, and
// with it the deferred answer and whatever it registered.
#include <poll.h>

#include <boost/asio/socket_base.hpp>

#include "http/deferred.hpp"
#include "http/session_connection.hpp"

namespace redar::http {

template <class Stream>
net::awaitable<bool> Connection<Stream>::wait_for_answer() {
  auto deferred = std::move(res_.deferred);
  // While it waits, a connection keeps as little as it can: of the request only what composing the
  // answer reads (its method and headers, for the answer's hooks), no parser, no empty input buffer.
  parser_.reset();
  if (in_.size() == 0) in_.shrink_to_fit();
  req_.params.clear();
  req_.matches.clear();
  req_.headers.erase("Authorization");
  waiting_ = true;
  answer_woken_ = false;
  deferred->listen([weak = this->weak_from_this(), strand = stream_.get_executor()] {
    net::post(strand, [weak] {
      if (auto self = weak.lock()) self->answer_woken();
    });
  });
  // The answer's deadline is the connection's head deadline meanwhile (no head is awaited): once it
  // passes, the head timer cancels the wait on the socket, as it would a read of a head.
  head_deadline(deferred->deadline() - Clock::now());
  bool watch_socket = true;
  bool answered = false;
  while (!answered) {
    if (answer_woken_) {
      answer_woken_ = false;
      // A recheck that throws has answered with its error.
      answered = true;
      auto recheck = [&] { Router::guarded(res_, [&] { answered = deferred->recheck(res_); }); };
      co_await on_worker(recheck);
    } else if (Clock::now() >= deferred->deadline()) {
      Router::guarded(res_, [&] { deferred->expire(res_); });
      answered = true;
    } else if (watch_socket) {
      // Readable when the client leaves (closes its side or resets the connection), or when it
      // sends its next request before this answer.
      beast::error_code ec;
      co_await lowest().socket().async_wait(net::socket_base::wait_read, net::redirect_error(net::use_awaitable, ec));
      if (!ec && client_left()) {
        waiting_ = false;
        no_head_deadline();
        co_return false;
      }
      // The next request has come early: it is read once this answer has gone out, and the wait
      // goes on with the timer alone.
      if (!ec) watch_socket = false;
    } else {
      signal_.expires_at(deferred->deadline());
      beast::error_code ec;
      co_await signal_.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
  }
  waiting_ = false;
  no_head_deadline();
  signal_.expires_at(Clock::time_point::max());
  compose();
  co_return true;
}

// The peer's shutdown shows as POLLRDHUP even with bytes still unread (a TLS close_notify before
// the FIN), which tells it from a next request sent early.
template <class Stream>
bool Connection<Stream>::client_left() {
  pollfd polled{lowest().socket().native_handle(), POLLRDHUP, 0};
  return ::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Only while the answer waits: a wake-up posted just before the wait ended must not cut short the
// read of the next head.
template <class Stream>
void Connection<Stream>::answer_woken() {
  if (!waiting_) return;
  answer_woken_ = true;
  beast::error_code ignored;
  lowest().socket().cancel(ignored);
  signal_.cancel();
}

template class Connection<PlainStream>;
template class Connection<TlsStream>;

}  // namespace redar::http
