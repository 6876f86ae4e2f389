// Answers: the head and a small body written in one go, a source (a file) in pieces as the client
// takes them, each read at once when the source has it at hand, else on a worker (a Range request
// answered with its part), each write under the send limits; then the next request on the
// connection, or a close that lets the client read the answer first.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/status.hpp>
#include <iostream>

#include "http/http_util.hpp"
#include "http/range.hpp"
#include "http/session.hpp"

namespace redar::http {

namespace {

// After a closing answer, what the client still sends is read and dropped this long, so that the
// close does not reset the connection before the client has read the answer.
constexpr auto kLinger = std::chrono::seconds(2);

bool has_no_body(int status) {
  return status == 204 || status == 304 || (status >= 100 && status < 200);
}

// A file answer of a GET: Accept-Ranges on every one, and a single byte range answered 206, or
// 416 when it lies outside the file.
void apply_range(const Request& req, Response& res) {
  if (!res.file || res.status != 200) return;
  res.set_header("Accept-Ranges", "bytes");
  auto header = req.header("Range");
  if (header.empty()) return;
  const auto range = parse_range(header, res.file->size);
  using Kind = RangeRequest::Kind;
  if (range.kind == Kind::Part) {
    res.status = 206;
    res.file->offset = range.first;
    res.file->length = range.length;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.first + range.length - 1) + "/" +
                                        std::to_string(res.file->size));
  } else if (range.kind == Kind::Unsatisfiable) {
    const auto size = res.file->size;
    send_error(res, 416, "the range lies outside the file");
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
  }
}

}  // namespace

template <class Stream>
void Session<Stream>::refuse(int status, const std::string& message, bool close) {
  res_ = Response();
  send_error(res_, status, message);
  close_ = close_ || close;
  answer();
}

template <class Stream>
void Session<Stream>::answer() {
  compose();
  send_composed();
}

// The answer's head into out_ and its text into body_, or where its source's bytes start: nothing of
// the socket or the timers, so that a worker may do it right after the handler.
template <class Stream>
void Session<Stream>::compose() {
  shared_.router.after(req_, res_);
  if (req_.method == "GET" || req_.method == "HEAD") apply_range(req_, res_);
  close_ = close_ || res_.close || !keep_alive_;

  const bool bodiless = has_no_body(res_.status);
  const std::uint64_t length = res_.file ? res_.file->length : res_.body.size();
  out_.clear();
  out_ += "HTTP/1.1 ";
  out_ += std::to_string(res_.status);
  out_ += ' ';
  const auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(res_.status));
  out_.append(reason.data(), reason.size());
  out_ += "\r\n";
  for (const auto& [name, value] : res_.headers) {
    out_ += name;
    out_ += ": ";
    out_ += value;
    out_ += "\r\n";
  }
  if (!bodiless) {
    out_ += "Content-Length: ";
    out_ += std::to_string(length);
    out_ += "\r\n";
  }
  out_ += close_ ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  out_at_ = 0;
  file_left_ = 0;
  const bool with_body = !bodiless && req_.method != "HEAD";
  if (with_body && res_.file) {
    file_at_ = res_.file->offset;
    file_left_ = res_.file->length;
  } else if (with_body) {
    body_ = std::move(res_.body);
  }
  res_.body.clear();
}

template <class Stream>
void Session<Stream>::send_composed() {
  phase_ = Phase::Answer;
  head_timer_.cancel();
  send_rate_ = RateLimit(shared_.limits.send_idle, shared_.limits.send_min_rate);
  if (file_left_ > 0) return send_next_piece();                      // the head goes out with the first piece
  if (out_at_ == out_.size() + body_.size()) return end_exchange();  // all of it went out at once
  write_out();
}

// On the worker that ran the handler, while the connection waits for nothing else: as much of a
// composed text answer as the socket takes at once, so that the client has it without waiting for
// this connection's I/O thread to wake up. The rest, and the next request, follow on the strand.
template <class Stream>
void Session<Stream>::write_at_once() {
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    if (file_left_ > 0) return;
    std::array<iovec, 2> pieces{iovec{out_.data(), out_.size()}, iovec{body_.data(), body_.size()}};
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = body_.empty() ? 1 : 2;
    const auto n = ::sendmsg(lowest().socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) out_at_ = static_cast<std::size_t>(n);  // a failure shows again on the strand's write
  }
}

// Reads the source's next piece after what is to be written and writes it out: at once when the
// source has it at hand, otherwise on a worker (a source may block on a disk or a network) and then
// back on the connection's strand. A source that fails or ends early ends the connection: the head
// is already promised.
template <class Stream>
void Session<Stream>::send_next_piece() {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, file_piece_));
  const auto at = out_.size();
  out_.resize(at + want);
  if (res_.file->source->read_at_hand(file_at_, out_.data() + at, want)) return piece_read(want, want);
  auto got = std::make_shared<std::size_t>(0);
  to_worker(
      [this, at, want, got] {
        try {
          *got = res_.file->source->read(file_at_, out_.data() + at, want);
        } catch (const std::exception& e) {
          std::cerr << "redar-service: an answer's source failed: " << e.what() << std::endl;
        } catch (...) {
          std::cerr << "redar-service: an answer's source failed" << std::endl;
        }
      },
      [this, want, got] { piece_read(want, *got); });
}

template <class Stream>
void Session<Stream>::piece_read(std::size_t want, std::size_t got) {
  if (got < want) {
    phase_ = Phase::Closing;
    beast::error_code ignored;
    lowest().socket().close(ignored);
    return;
  }
  file_at_ += want;
  file_left_ -= want;
  write_out();
}

template <class Stream>
void Session<Stream>::write_out() {
  const auto wait = send_rate_.next_wait();
  if (wait <= Clock::duration::zero()) {
    limit_ended("an answer was taken below the minimum rate");
    beast::error_code ignored;
    lowest().socket().close(ignored);
    phase_ = Phase::Closing;
    return;
  }
  op_started_ = Clock::now();
  lowest().expires_after(wait);
  std::array<net::const_buffer, 2> pieces;
  if (out_at_ < out_.size()) {
    pieces = {net::buffer(out_.data() + out_at_, out_.size() - out_at_), net::buffer(body_)};
  } else {
    const auto at = out_at_ - out_.size();
    pieces = {net::buffer(body_.data() + at, body_.size() - at), net::const_buffer()};
  }
  stream_.async_write_some(
      pieces, [self = this->shared_from_this()](beast::error_code ec, std::size_t n) { self->on_written(ec, n); });
}

template <class Stream>
void Session<Stream>::on_written(beast::error_code ec, std::size_t n) {
  send_rate_.record(Clock::now() - op_started_, n);
  if (ec) {
    if (ec == beast::error::timeout) limit_ended("an answer's reader stalled");
    phase_ = Phase::Closing;
    return;
  }
  out_at_ += n;
  if (out_at_ < out_.size() + body_.size()) return write_out();
  if (file_left_ > 0) {
    out_.clear();
    out_at_ = 0;
    return send_next_piece();
  }
  end_exchange();
}

template <class Stream>
void Session<Stream>::end_exchange() {
  res_ = Response();
  // A body refused while a worker still had a piece of it: that reader stays until the end, and the
  // connection closes.
  if (worker_busy_) return close_gracefully();
  req_ = Request();
  reader_.reset();
  parser_.reset();
  route_ = nullptr;
  std::string().swap(body_);
  if (out_.capacity() > 64 * 1024) std::string().swap(out_);
  if (close_) return close_gracefully();
  await_head(false);
}

template <class Stream>
void Session<Stream>::close_gracefully() {
  phase_ = Phase::Closing;
  beast::error_code ignored;
  lowest().socket().shutdown(net::socket_base::shutdown_send, ignored);
  lowest().expires_after(kLinger);
  if (reading_) {
    drain_after_read_ = true;  // one read at a time: the body read under way goes on as the drain
    return;
  }
  in_.clear();
  drain();
}

template <class Stream>
void Session<Stream>::drain() {
  // Straight from the socket: after a closing answer nothing of a TLS session matters any more.
  lowest().async_read_some(in_.prepare(std::min<std::size_t>(64 * 1024, in_.max_size())),
                           [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return;  // end of stream, error or the linger time has passed
                             self->drain();
                           });
}

template <class Stream>
void Session<Stream>::limit_ended(const char* what) {
  shared_.log.note(peer_.address, what);
}

template class Session<PlainStream>;
template class Session<TlsStream>;

}  // namespace redar::http
