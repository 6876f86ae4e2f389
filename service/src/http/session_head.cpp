// A connection's start and its request heads: the TLS handshake and each head under the head
// deadline, judged from the raw bytes, then routed.
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "http/head_judge.hpp"
#include "http/http_util.hpp"
#include "http/session.hpp"
#include "http/url_text.hpp"
#include "http/whole_body.hpp"

namespace redar::http {

namespace {

// A head arrives in reads of this size at most.
constexpr std::size_t kHeadRead = 8 * 1024;

}  // namespace

template <class Stream>
Session<Stream>::Session(Stream stream, SessionShared& shared, ConnectionCaps::Ticket ticket, Peer peer,
                         std::shared_ptr<void> keep)
    : keep_(std::move(keep)),
      stream_(std::move(stream)),
      shared_(shared),
      ticket_(std::move(ticket)),
      peer_(std::move(peer)),
      head_timer_(stream_.get_executor()),
      in_(shared.limits.head.max_bytes + 256 * 1024) {}

template <class Stream>
Session<Stream>::~Session() = default;

template <class Stream>
void Session<Stream>::start() {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    // The handshake counts as part of the first head.
    head_timer_.expires_after(shared_.limits.head_timeout);
    // The timer holds the connection weakly: a client that leaves ends it at once.
    head_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      if (auto self = weak.lock(); self && !ec && self->phase_ == Phase::Head) self->lowest().socket().close(ec);
    });
    stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->fresh_ = true;
      self->phase_ = Phase::Head;
      self->read_head();
    });
  } else {
    await_head(true);
  }
}

template <class Stream>
void Session<Stream>::await_head(bool fresh) {
  phase_ = Phase::Head;
  ++exchange_;
  fresh_ = fresh;
  head_started_ = in_.size() > 0;
  head_timed_out_ = false;
  // A new connection has the head deadline from its start; a kept-alive one waits for its next
  // request a short while, then has the head deadline from that request's first byte.
  const bool idle = !fresh && !head_started_;
  head_timer_.expires_after(idle ? shared_.limits.keep_alive_idle : shared_.limits.head_timeout);
  head_timer_.async_wait([weak = this->weak_from_this(), exchange = exchange_](beast::error_code ec) {
    auto self = weak.lock();
    if (self && !ec && self->exchange_ == exchange && self->phase_ == Phase::Head) self->on_head_deadline();
  });
  if (!judge()) read_head();
}

template <class Stream>
void Session<Stream>::read_head() {
  lowest().expires_never();
  const auto room = std::min(kHeadRead, in_.max_size() - in_.size());
  stream_.async_read_some(in_.prepare(room), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
    self->on_head_read(ec, n);
  });
}

template <class Stream>
void Session<Stream>::on_head_deadline() {
  head_timed_out_ = true;
  beast::error_code ignored;
  lowest().socket().cancel(ignored);
}

template <class Stream>
void Session<Stream>::on_head_read(beast::error_code ec, std::size_t n) {
  in_.commit(n);
  if (ec) {
    if (head_timed_out_ && (fresh_ || head_started_)) {
      limit_ended("a request head did not arrive in time");
      return refuse(408, "the request head did not arrive in time");
    }
    return;  // the client left, or an idle kept-alive connection ends
  }
  if (!head_started_ && n > 0) {
    head_started_ = true;
    if (!fresh_) {
      // The next request's first byte: from now on the head deadline.
      head_timer_.expires_after(shared_.limits.head_timeout);
      head_timer_.async_wait([weak = this->weak_from_this(), exchange = exchange_](beast::error_code e) {
        auto self = weak.lock();
        if (self && !e && self->exchange_ == exchange && self->phase_ == Phase::Head) self->on_head_deadline();
      });
    }
  }
  if (!judge()) read_head();
}

// Judges what has arrived: false while the head is still incomplete.
template <class Stream>
bool Session<Stream>::judge() {
  if (in_.size() == 0) return false;
  const auto data = in_.data();
  HeadParser parser;
  const auto head =
      judge_head(std::string_view(static_cast<const char*>(data.data()), data.size()), shared_.limits.head, parser);
  using State = RequestHead::State;
  if (head.state == State::Incomplete) return false;
  head_timer_.cancel();
  if (head.state == State::Refused) {
    if (head.status != 400) limit_ended("a request head was over the size limits");
    refuse(head.status, head.problem);
    return true;
  }
  in_.consume(head.size);
  begin_request(parser, head.has_body(),
                head.chunked ? std::nullopt : std::optional<std::uint64_t>(head.content_length.value_or(0)));
  return true;
}

template <class Stream>
void Session<Stream>::begin_request(HeadParser& head, bool has_body, std::optional<std::uint64_t> length) {
  ++served_;
  parser_.emplace(std::move(head));
  const auto& message = parser_->get();
  auto& parser = *parser_;
  keep_alive_ = parser.keep_alive() && served_ < shared_.limits.keep_alive_max;
  close_ = !keep_alive_;
  req_ = Request();
  res_ = Response();
  req_.method = std::string(message.method_string());
  const auto target = std::string_view(message.target().data(), message.target().size());
  const auto question = target.find('?');
  req_.path = decode_path(target.substr(0, question));
  if (question != std::string_view::npos) req_.params = decode_query(target.substr(question + 1));
  for (const auto& field : message) req_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  req_.remote_addr = peer_.address;
  req_.local_port = peer_.local_port;
  req_.secure = std::is_same_v<Stream, TlsStream>;
  expects_continue_ = beast::iequals(message[beast::http::field::expect], "100-continue");
  body_length_ = length;

  if (shared_.router.before(req_, res_)) {
    // Answered without any handler (a CORS preflight); a body it came with is not read.
    if (has_body) close_ = true;
    return answer();
  }
  route_ = shared_.router.find(req_);
  if (!route_) return refuse(404, "not found", has_body);
  if (has_body && route_->body_limit == 0) return refuse(413, "this request takes no body");
  if (length && *length > route_->body_limit) {
    limit_ended("a request body was over its route's limit");
    return refuse(413, "the request body is too large");
  }
  parser_->body_limit(route_->body_limit);
  phase_ = Phase::Work;
  const Route* route = route_;
  if (route->stream) {
    // The handler judges the head and gives the body's reader.
    to_worker([this, route] { Router::guarded(res_, [&] { reader_ = route->stream(req_, res_); }); },
              [this, has_body] {
                if (!reader_) {
                  if (has_body) close_ = true;  // refused before its body was read
                  return answer();
                }
                if (!has_body) return finish_body(true);
                begin_body();
              });
    return;
  }
  if (has_body) {
    reader_ = whole_body(req_, route->body_limit, route->handle);
    return begin_body();
  }
  // The worker composes the answer and writes what the socket takes at once: nothing else of this
  // connection runs meanwhile (no read is under way, the head's timer is cancelled and looks only at
  // the phase, which stays Work until the strand takes over again).
  to_worker(
      [this, route] {
        Router::guarded(res_, [&] { route->handle(req_, res_); });
        compose();
        write_at_once();
      },
      [this] { send_composed(); });
}

template class Session<PlainStream>;
template class Session<TlsStream>;

}  // namespace redar::http
