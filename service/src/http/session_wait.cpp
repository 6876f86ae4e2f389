// Deferred answers: after its handler, a request whose answer waits (deferred.hpp) waits on the
// connection's strand for a wake-up, its deadline or the client leaving, with no worker held. A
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
  // Nothing of the head is needed any more: while it waits, a connection keeps as little as it can.
  parser_.reset();
  if (in_.size() == 0) in_.shrink_to_fit();
  answer_woken_ = client_gone_ = false;
  deferred->listen([weak = this->weak_from_this(), strand = stream_.get_executor()] {
    net::post(strand, [weak] {
      if (auto self = weak.lock()) self->answer_woken();
    });
  });
  watch_close();
  bool answered = false;
  while (!answered && !client_gone_) {
    if (answer_woken_) {
      answer_woken_ = false;
      // A recheck that throws has answered with its error.
      answered = true;
      auto recheck = [&] { Router::guarded(res_, [&] { answered = deferred->recheck(res_); }); };
      co_await on_worker(recheck);
    } else if (Clock::now() >= deferred->deadline()) {
      Router::guarded(res_, [&] { deferred->expire(res_); });
      answered = true;
    } else {
      wait_timer_.expires_at(deferred->deadline());
      beast::error_code ec;
      co_await wait_timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
  }
  beast::error_code ignored;
  lowest().socket().cancel(ignored);  // the watch for the client leaving
  if (client_gone_) co_return false;
  compose();
  co_return true;
}

// The socket becomes readable when the client closes its side (or resets the connection), or
// when it sends its next request before this answer. Only the first ends the wait: the peer's
// shutdown shows as POLLRDHUP even with bytes still unread (a TLS close_notify before the FIN).
template <class Stream>
void Connection<Stream>::watch_close() {
  lowest().socket().async_wait(net::socket_base::wait_read, [self = this->shared_from_this()](beast::error_code ec) {
    if (ec) return;
    pollfd polled{self->lowest().socket().native_handle(), POLLRDHUP, 0};
    if (::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      self->client_gone_ = true;
      self->wait_timer_.cancel();
    }
    // Otherwise the next request has come early: it is read once this answer has gone out.
  });
}

template <class Stream>
void Connection<Stream>::answer_woken() {
  answer_woken_ = true;
  wait_timer_.cancel();
}

template class Connection<PlainStream>;
template class Connection<TlsStream>;

}  // namespace redar::http
