// Answers: the head and a small body written in one go, a source (a file) in pieces as the client
// takes them, each read at once when the source has it at hand, else on a worker (a Range request
// answered with its part), each write under the send limits; and the close after a closing answer
// that lets the client read it first.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/status.hpp>

#include "http/access_log.hpp"
#include "http/http_util.hpp"
#include "http/range.hpp"
#include "http/rate_limit.hpp"
#include "http/session_connection.hpp"
#include "http/session_date.hpp"
#include "log/log.hpp"

namespace redar::http {

namespace {

// After a closing answer, what the client still sends is read and dropped this long, so that the
// close does not reset the connection before the client has read the answer.
constexpr auto kLinger = std::chrono::seconds(2);

bool has_no_body(int status) {
  return status == 204 || status == 304 || (status >= 100 && status < 200);
}

// A file answer of a GET: Accept-Ranges on every one, and a single byte range answered 206, or
// 416 when it lies outside the file. With If-Range the range holds only while the answer's ETag is
// exactly the one given (a weak tag or a date never is): otherwise the whole file, which is what a
// client resuming a content that has since changed needs.
void apply_range(const Request& req, Response& res) {
  if (!res.file || res.status != 200) return;
  res.set_header("Accept-Ranges", "bytes");
  auto header = req.header("Range");
  if (header.empty()) return;
  if (req.has_header("If-Range")) {
    const auto tag = res.header("ETag");
    if (tag.empty() || tag.starts_with("W/") || req.header("If-Range") != tag) return;
  }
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

// A piece of a source read on a worker: how many bytes came, none when it failed.
std::size_t read_source(BodySource& source, std::uint64_t at, char* out, std::size_t want) {
  try {
    return source.read(at, out, want);
  } catch (const std::exception& e) {
    log::error("an answer's source failed: ", e.what());
  } catch (...) {
    log::error("an answer's source failed");
  }
  return 0;
}

}  // namespace

template <class Stream>
void Connection<Stream>::refuse(int status, const std::string& message, bool close) {
  res_ = Response();
  send_error(res_, status, message);
  close_ = close_ || close;
  compose();
}

// The answer's head into out_ and its text into body_, or where its source's bytes start: nothing of
// the socket or the timers, so that a worker may do it right after the handler.
template <class Stream>
void Connection<Stream>::compose() {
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
  out_ += "\r\nDate: ";
  out_ += http_date_now();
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
  head_size_ = out_.size();
  written_ = 0;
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

// On the worker that ran the handler, while the connection waits for nothing else: as much of a
// composed text answer as the socket takes at once, so that the client has it without waiting for
// this connection's I/O thread to wake up. The rest follows on the strand.
template <class Stream>
void Connection<Stream>::write_at_once() {
  if constexpr (!kTls) {
    if (file_left_ > 0) return;
    std::array<iovec, 2> pieces{iovec{out_.data(), out_.size()}, iovec{body_.data(), body_.size()}};
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = body_.empty() ? 1 : 2;
    const auto n = ::sendmsg(lowest().socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) out_at_ = written_ = static_cast<std::size_t>(n);  // a failure shows again on the strand's write
  }
}

// Writes the composed answer: false when the connection ended under it. A source's pieces follow
// the head, each read at once when the source has it at hand, otherwise on a worker (a source may
// block on a disk or a network); a source that fails or ends early ends the connection, the head
// being already promised.
template <class Stream>
net::awaitable<bool> Connection<Stream>::send_answer() {
  RateLimit rate(shared_.limits.send_idle, shared_.limits.send_min_rate);
  for (;;) {
    if (file_left_ > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, file_piece_));
      const auto at = out_.size();
      out_.resize(at + want);
      auto& source = *res_.file->source;
      std::size_t got = want;
      if (!source.read_at_hand(file_at_, out_.data() + at, want)) {
        auto read = [&] { got = read_source(source, file_at_, out_.data() + at, want); };
        co_await on_worker(read);
      }
      if (got < want) {
        beast::error_code ignored;
        lowest().socket().close(ignored);
        co_return false;
      }
      file_at_ += want;
      file_left_ -= want;
    }
    while (out_at_ < out_.size() + body_.size()) {
      const auto wait = rate.next_wait();
      if (wait <= Clock::duration::zero()) {
        too_slow("an answer was taken below the minimum rate");
        co_return false;
      }
      lowest().expires_after(wait);
      std::array<net::const_buffer, 2> pieces;
      if (out_at_ < out_.size()) {
        pieces = {net::buffer(out_.data() + out_at_, out_.size() - out_at_), net::buffer(body_)};
      } else {
        const auto at = out_at_ - out_.size();
        pieces = {net::buffer(body_.data() + at, body_.size() - at), net::const_buffer()};
      }
      const auto started = Clock::now();
      beast::error_code ec;
      const auto n = co_await stream_.async_write_some(pieces, net::redirect_error(net::use_awaitable, ec));
      rate.record(Clock::now() - started, n);
      out_at_ += n;
      written_ += n;
      if (ec) {
        if (ec == beast::error::timeout) limit_ended("an answer's reader stalled");
        co_return false;
      }
    }
    if (file_left_ == 0) co_return true;
    out_.clear();
    out_at_ = 0;
  }
}

// After a closing answer: the sending side shut, and what the client still sends read and dropped
// until it closes or the linger time passes. Straight from the socket: after a closing answer
// nothing of a TLS session matters any more.
template <class Stream>
net::awaitable<void> Connection<Stream>::linger() {
  beast::error_code ec;
  lowest().socket().shutdown(net::socket_base::shutdown_send, ec);
  lowest().expires_after(kLinger);
  in_.clear();
  const auto room = std::min<std::size_t>(64 * 1024, in_.max_size());
  while (!ec) co_await lowest().async_read_some(in_.prepare(room), net::redirect_error(net::use_awaitable, ec));
}

// A client that sends or takes too slowly: the connection ends at once.
template <class Stream>
void Connection<Stream>::too_slow(const char* what) {
  limit_ended(what);
  beast::error_code ignored;
  lowest().socket().close(ignored);
}

template <class Stream>
void Connection<Stream>::limit_ended(const char* what) {
  shared_.log.note(peer_.address, what);
}

template <class Stream>
void Connection<Stream>::log_access() {
  AccessLog::Entry entry;
  entry.address = peer_.address;
  entry.received = received_;
  entry.request_line = request_line_;
  entry.status = res_.status;
  entry.body_bytes = written_ > head_size_ ? written_ - head_size_ : 0;
  entry.seconds = std::chrono::duration<double>(Clock::now() - received_steady_).count();
  shared_.access_log->write(entry);
  request_line_.clear();
}

template class Connection<PlainStream>;
template class Connection<TlsStream>;

}  // namespace redar::http
