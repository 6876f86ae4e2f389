// A request body read in pieces and handed to its reader on the workers, one piece at a time,
// while the next piece is read into the other buffer. A body with a declared length is read from
// the socket straight into the pieces; a chunked one goes through Beast's parser, which copies it
// out of the input buffer.
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "http/rate_limit.hpp"
#include "http/session_connection.hpp"

namespace redar::http {

namespace {

constexpr std::size_t kFirstPiece = 16 * 1024;
constexpr std::size_t kLargestPiece = 256 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

template <class Stream>
net::awaitable<typename Connection<Stream>::BodyEnd> Connection<Stream>::read_body() {
  beast::error_code ec;
  if (expects_continue_) {
    lowest().expires_after(shared_.limits.send_idle);
    co_await net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                              net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return BodyEnd::Gone;
  }
  RateLimit rate(shared_.limits.body_idle, shared_.limits.body_min_rate);
  filled_[0] = filled_[1] = 0;
  current_ = 0;
  body_done_ = false;
  reader_stopped_ = false;
  body_left_ = body_length_.value_or(0);
  for (;;) {
    if (reader_stopped_) co_return piece_failure_ ? BodyEnd::Failed : BodyEnd::Stopped;
    // What has arrived goes into the current piece.
    if (!parse_into_piece()) {
      co_await piece_taken();  // the answer waits for the piece the worker has, which is then dropped
      co_return BodyEnd::Refused;
    }
    // A filled piece goes to the worker once it is free; what is left of the input then goes into
    // the other piece.
    if (!worker_busy_ && filled_[current_] > 0) {
      hand_piece();
      continue;
    }
    const auto& piece = pieces_[current_];
    if (body_done_ || filled_[current_] == piece.size()) {
      if (!worker_busy_) co_return BodyEnd::Complete;  // done, and the last piece handled
      co_await piece_taken();                          // both pieces taken: reading waits
      continue;
    }

    // The next read, held to the body's idle time and minimum rate.
    const auto wait = rate.next_wait();
    if (wait <= Clock::duration::zero()) {
      too_slow("a request body came in below the minimum rate");
      co_return BodyEnd::Gone;
    }
    lowest().expires_after(wait);
    const auto started = Clock::now();
    std::size_t n = 0;
    if (body_length_) {
      // Straight into the piece: what came with the head is in it already.
      const auto at = filled_[current_];
      const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size() - at, body_left_));
      n = co_await stream_.async_read_some(net::buffer(pieces_[current_].data() + at, room),
                                           net::redirect_error(net::use_awaitable, ec));
      filled_[current_] += n;
      body_left_ -= std::min<std::uint64_t>(n, body_left_);
      body_done_ = body_left_ == 0;
    } else {
      const auto room = std::min<std::size_t>(256 * 1024, in_.max_size() - in_.size());
      n = co_await stream_.async_read_some(in_.prepare(room), net::redirect_error(net::use_awaitable, ec));
      in_.commit(n);
    }
    rate.record(Clock::now() - started, n);
    // Cut short by piece_done(): for the reader's answer, or to hand on what has come.
    if (reader_stopped_ || ec == net::error::operation_aborted) continue;
    if (ec) {
      if (ec == beast::error::timeout) limit_ended("a request body stalled");
      co_return BodyEnd::Gone;  // the client left or stalled: no answer can reach it
    }
  }
}

// Moves what the input buffer holds of the body into the current piece. False when the body is
// refused (its answer composed).
template <class Stream>
bool Connection<Stream>::parse_into_piece() {
  auto& piece = pieces_[current_];
  if (piece.empty()) piece.resize(kFirstPiece);
  auto& filled = filled_[current_];
  if (body_length_) {
    // Only what came with the head: the rest is read straight into the pieces.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({in_.size(), body_left_, piece.size() - filled}));
    net::buffer_copy(net::buffer(piece.data() + filled, n), in_.data());
    in_.consume(n);
    filled += n;
    body_left_ -= n;
    body_done_ = body_left_ == 0;
    return true;
  }
  auto& parser = *parser_;
  while (!parser.is_done() && filled < piece.size()) {
    auto& body = parser.get().body();
    body.data = piece.data() + filled;
    body.size = piece.size() - filled;
    beast::error_code ec;
    const auto used = in_.size() > 0 ? parser.put(in_.data(), ec) : 0;
    in_.consume(used);
    filled = piece.size() - body.size;
    if (in_.size() == 0 && !ec) break;
    if (ec == beast::http::error::need_buffer) break;
    if (ec == beast::http::error::need_more) break;
    if (ec == beast::http::error::body_limit) {
      limit_ended("a request body was over its route's limit");
      refuse(413, "the request body is too large");
      return false;
    }
    if (ec) {
      refuse(400, "the request body is not valid");
      return false;
    }
  }
  body_done_ = parser.is_done();
  return true;
}

// The current piece to a worker, which feeds it to the reader while the next is read.
template <class Stream>
void Connection<Stream>::hand_piece() {
  const int index = current_;
  const auto size = filled_[index];
  // A sender that fills whole pieces gets larger ones.
  auto& next = pieces_[1 - index];
  if (size == pieces_[index].size() && next.size() < kLargestPiece)
    next.resize(std::min(kLargestPiece, std::max(next.size(), size) * 2));
  current_ = 1 - index;
  worker_busy_ = true;
  shared_.workers.post([self = this->shared_from_this(), index, size] {
    bool go_on = false;
    std::exception_ptr failure;
    try {
      go_on = self->reader_->feed(self->pieces_[index].data(), size);
    } catch (...) {
      failure = std::current_exception();
    }
    auto strand = self->stream_.get_executor();
    net::post(strand, [self = std::move(self), index, go_on, failure] { self->piece_done(index, go_on, failure); });
  });
}

// On the strand, when the worker has fed a piece: its buffer is free again. The read under way is
// cut short when a reader that stopped has its answer to send, and when bytes of the body wait in
// the current piece for the worker that is free again: they go to it now, not once more arrive
// (a client that holds back the rest of its body would otherwise hold them, and the answer they
// may bring, until the body's idle time).
template <class Stream>
void Connection<Stream>::piece_done(int index, bool go_on, std::exception_ptr failure) {
  filled_[index] = 0;
  worker_busy_ = false;
  if (!go_on) {
    reader_stopped_ = true;
    piece_failure_ = failure;
  }
  if (!go_on || filled_[current_] > 0) {
    beast::error_code ignored;
    lowest().socket().cancel(ignored);
  }
  signal_.cancel();
}

// Waits until the worker has no piece.
template <class Stream>
net::awaitable<void> Connection<Stream>::piece_taken() {
  while (worker_busy_) {
    beast::error_code ec;
    co_await signal_.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

template class Connection<PlainStream>;
template class Connection<TlsStream>;

}  // namespace redar::http
