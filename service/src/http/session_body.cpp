// A request body read in pieces and handed to its reader on the workers, one piece at a time,
// while the next piece is read into the other buffer. A body with a declared length is read from
// the socket straight into the pieces; a chunked one goes through Beast's parser, which copies it
// out of the input buffer.
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "http/session.hpp"

namespace redar::http {

namespace {

constexpr std::size_t kFirstPiece = 16 * 1024;
constexpr std::size_t kLargestPiece = 256 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

template <class Stream>
void Session<Stream>::begin_body() {
  phase_ = Phase::Body;
  body_rate_ = RateLimit(shared_.limits.body_idle, shared_.limits.body_min_rate);
  body_done_ = false;
  worker_busy_ = false;
  reading_ = false;
  filled_[0] = filled_[1] = 0;
  current_ = 0;
  body_left_ = body_length_.value_or(0);
  if (!expects_continue_) return pump();
  expects_continue_ = false;
  lowest().expires_after(shared_.limits.send_idle);
  net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                   [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                     if (!ec) self->pump();
                   });
}

// Moves what has arrived into the pieces, hands a piece on when the worker is free, and reads on
// while there is room.
template <class Stream>
void Session<Stream>::pump() {
  if (phase_ != Phase::Body) return;
  // The input buffer is parsed only between reads: consuming it while a read is under way would
  // move the place the read is filling.
  if (!reading_ && !parse_into_piece()) return;
  // A piece being read into straight from the socket is handed on once the read is done.
  const bool reading_into_piece = reading_ && body_length_;
  if (!worker_busy_ && !reading_into_piece) {
    if (filled_[current_] > 0) {
      hand_piece();
      // What is left of the input goes into the other piece at once.
      if (!reading_ && !parse_into_piece()) return;
    } else if (body_done_) {
      return finish_body(true);
    }
  }
  if (body_done_ || reading_) return;
  auto& piece = pieces_[current_];
  if (!piece.empty() && filled_[current_] == piece.size()) return;  // both pieces taken: wait for the worker
  read_body();
}

template <class Stream>
void Session<Stream>::read_body() {
  const auto wait = body_rate_.next_wait();
  if (wait <= Clock::duration::zero()) {
    limit_ended("a request body came in below the minimum rate");
    beast::error_code ignored;
    lowest().socket().close(ignored);
    phase_ = Phase::Closing;
    return;
  }
  reading_ = true;
  op_started_ = Clock::now();
  lowest().expires_after(wait);
  auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t n) { self->on_body_read(ec, n); };
  if (body_length_) {
    // pump() read only with room in the current piece, and what came with the head is in it.
    auto& piece = pieces_[current_];
    const auto at = filled_[current_];
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size() - at, body_left_));
    return stream_.async_read_some(net::buffer(piece.data() + at, room), std::move(done));
  }
  const auto room = std::min<std::size_t>(256 * 1024, in_.max_size() - in_.size());
  stream_.async_read_some(in_.prepare(room), std::move(done));
}

template <class Stream>
void Session<Stream>::on_body_read(beast::error_code ec, std::size_t n) {
  reading_ = false;
  if (body_length_) {
    filled_[current_] += n;
    body_left_ -= std::min<std::uint64_t>(n, body_left_);
    body_done_ = body_left_ == 0;
  } else {
    in_.commit(n);
  }
  body_rate_.record(Clock::now() - op_started_, n);
  if (drain_after_read_) {
    drain_after_read_ = false;
    if (ec) return;
    in_.clear();
    return drain();
  }
  if (phase_ != Phase::Body) return;
  if (ec) {
    if (ec == beast::error::timeout) limit_ended("a request body stalled");
    phase_ = Phase::Closing;  // the client left or stalled: no answer can reach it
    return;
  }
  pump();
}

// Moves what the input buffer holds of the body into the current piece. False when the body was
// refused (the answer is under way).
template <class Stream>
bool Session<Stream>::parse_into_piece() {
  auto& piece = pieces_[current_];
  if (piece.empty()) piece.resize(kFirstPiece);
  auto& filled = filled_[current_];
  if (body_length_) {
    // Only what came with the head or the bytes before: the rest is read straight into the pieces.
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

template <class Stream>
void Session<Stream>::hand_piece() {
  const int index = current_;
  const auto size = filled_[index];
  // A sender that fills whole pieces gets larger ones.
  auto& next = pieces_[1 - index];
  if (size == pieces_[index].size() && next.size() < kLargestPiece)
    next.resize(std::min(kLargestPiece, std::max(next.size(), size) * 2));
  current_ = 1 - index;
  worker_busy_ = true;
  auto go_on = std::make_shared<bool>(true);
  auto failure = std::make_shared<std::exception_ptr>();
  BodyReader* reader = reader_.get();
  const char* data = pieces_[index].data();
  to_worker(
      [reader, data, size, go_on, failure] {
        try {
          *go_on = reader->feed(data, size);
        } catch (...) {
          *go_on = false;
          *failure = std::current_exception();
        }
      },
      [this, index, go_on, failure] {
        filled_[index] = 0;
        on_piece_done(*go_on, *failure);
      });
}

template <class Stream>
void Session<Stream>::on_piece_done(bool go_on, std::exception_ptr failure) {
  worker_busy_ = false;
  if (phase_ != Phase::Body) return;
  if (failure) {
    Router::guarded(res_, [&] { std::rethrow_exception(failure); });
    close_ = true;
    return answer();
  }
  if (!go_on) {
    // The reader stopped early: its answer ends the connection, whose body is not read whole.
    close_ = true;
    return finish_body(false);
  }
  pump();
}

template <class Stream>
void Session<Stream>::finish_body(bool complete) {
  phase_ = Phase::Work;
  to_worker([this, complete] { reader_->finish(complete, res_); }, [this] { answer(); });
}

template class Session<PlainStream>;
template class Session<TlsStream>;

}  // namespace redar::http
