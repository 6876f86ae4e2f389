// Request heads: gathered under the head deadline, judged from their raw bytes as they arrive, and
// the taken one made into the service's Request.
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "http/http_util.hpp"
#include "http/session_connection.hpp"
#include "http/url_text.hpp"

namespace redar::http {

namespace {

// A head arrives in reads of this size at most.
constexpr std::size_t kHeadRead = 8 * 1024;

}  // namespace

// The head deadline is a time, head_due_, that one wait of head_timer_ watches over the connection's
// whole life: moving it later costs no timer operation (a wait that ends early waits again, for the
// new time), moving it earlier re-arms the wait. Once it passes, the read of the head under way
// ends and read_head() answers 408.
template <class Stream>
void Connection<Stream>::head_deadline(Clock::duration after) {
  head_due_ = Clock::now() + after;
  if (head_due_ < head_timer_.expiry()) watch_head();
}

template <class Stream>
void Connection<Stream>::no_head_deadline() {
  head_due_ = Clock::time_point::max();
}

template <class Stream>
void Connection<Stream>::watch_head() {
  head_timer_.expires_at(head_due_);
  // The wait holds the connection weakly: a client that leaves ends it at once.
  head_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (!self || ec) return;                                        // ended, or re-armed for an earlier time
    if (self->head_due_ > Clock::now()) return self->watch_head();  // moved later, or no head is awaited
    self->head_timer_.expires_at(Clock::time_point::max());
    self->lowest().socket().cancel(ec);
  });
}

// Gathers and judges the next head. A new connection has had the head deadline since its start; a
// kept-alive one waits for its next request a short while, then has the head deadline from that
// request's first byte (or at once, when the bytes of a next request have already come).
template <class Stream>
net::awaitable<typename Connection<Stream>::HeadEnd> Connection<Stream>::read_head(bool kept_alive,
                                                                                   RequestHead& judged) {
  bool started = in_.size() > 0;
  if (kept_alive) head_deadline(started ? shared_.limits.head_timeout : shared_.limits.keep_alive_idle);
  lowest().expires_never();
  for (;;) {
    if (in_.size() > 0) {
      const auto data = in_.data();
      HeadParser parser;
      judged =
          judge_head(std::string_view(static_cast<const char*>(data.data()), data.size()), shared_.limits.head, parser);
      if (judged.state != RequestHead::State::Incomplete) {
        no_head_deadline();
        if (judged.state == RequestHead::State::Refused) {
          if (shared_.access_log) note_refused_line();
          co_return HeadEnd::Refused;
        }
        if (shared_.access_log) note_received();
        in_.consume(judged.size);
        parser_ = std::make_unique<BodyParser>(std::move(parser));
        co_return HeadEnd::Taken;
      }
    }
    beast::error_code ec;
    const auto room = std::min(kHeadRead, in_.max_size() - in_.size());
    const auto n = co_await stream_.async_read_some(in_.prepare(room), net::redirect_error(net::use_awaitable, ec));
    in_.commit(n);
    if (ec) {
      // Ended by the deadline (the timer's wait cancelled the read), or the client left.
      const bool late = head_due_ <= Clock::now() && (!kept_alive || started);
      no_head_deadline();
      if (late && shared_.access_log) note_refused_line();
      co_return late ? HeadEnd::Late : HeadEnd::Gone;
    }
    if (!started && n > 0) {
      started = true;
      // The next request's first byte: from now on the head deadline.
      if (kept_alive) head_deadline(shared_.limits.head_timeout);
    }
  }
}

template <class Stream>
void Connection<Stream>::note_received() {
  received_ = std::chrono::system_clock::now();
  received_steady_ = Clock::now();
}

// The request line of a refused or late head, as far as it came, for the access log.
template <class Stream>
void Connection<Stream>::note_refused_line() {
  note_received();
  const auto data = in_.data();
  const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  request_line_.assign(bytes.substr(0, std::min(bytes.find_first_of("\r\n"), shared_.limits.head.max_line)));
}

// The taken head in parser_ as the service's Request.
template <class Stream>
void Connection<Stream>::take_request() {
  ++served_;
  const auto& message = parser_->get();
  keep_alive_ = parser_->keep_alive() && served_ < shared_.limits.keep_alive_max;
  close_ = !keep_alive_;
  req_.method = std::string(message.method_string());
  const auto target = std::string_view(message.target().data(), message.target().size());
  const auto question = target.find('?');
  req_.path = decode_path(target.substr(0, question));
  if (question != std::string_view::npos) req_.params = decode_query(target.substr(question + 1));
  for (const auto& field : message) req_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  req_.remote_addr = peer_.address;
  req_.local_port = peer_.local_port;
  req_.secure = kTls;
  expects_continue_ = beast::iequals(message[beast::http::field::expect], "100-continue");
  if (shared_.access_log) {
    request_line_.assign(req_.method);
    request_line_ += ' ';
    request_line_.append(target);
    request_line_ += message.version() == 10 ? " HTTP/1.0" : " HTTP/1.1";
  }
}

template class Connection<PlainStream>;
template class Connection<TlsStream>;

}  // namespace redar::http
