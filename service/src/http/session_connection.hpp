#pragma once
// One client connection: its state and the steps its coroutine takes (session.cpp reads them in
// order). Everything of a connection runs on its strand, except the work it hands to a worker
// while it waits for that work and nothing else:
//  - heads are gathered under the head deadline and judged from their raw bytes (session_head.cpp);
//  - a body comes in pieces, in two buffers that grow with a fast sender (16 KiB to 256 KiB): a
//    body framed by its Content-Length is read straight into them, a chunked one parsed into them;
//    each piece goes to a worker while the next is read into the other buffer, and reading waits
//    while both are taken, so memory stays bounded and the disk sets the pace; a body that stalls
//    or crawls below the minimum rate ends the connection (session_body.cpp);
//  - an answer is written in one go when it can, a source (a file) in 16 KiB pieces as the client
//    takes them, each piece read on a worker unless the source has it at hand (a file in the page
//    cache), under the same idle and rate limits (session_answer.cpp);
//  - kept-alive connections wait for their next request without any worker;
//  - a deferred answer (deferred.hpp) waits for its wake-up or deadline on the strand, holding no
//    worker, in a wait on the socket that also sees the client leave (session_wait.cpp).
#include <utility>  // before Asio's coroutine headers, which use std::exchange without it (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "http/head_judge.hpp"
#include "http/session.hpp"

namespace redar::http {

namespace net = boost::asio;
namespace beast = boost::beast;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  // `keep` holds what the stream needs alive (its TLS context).
  Connection(Stream stream, SessionShared& shared, ConnectionCaps::Ticket ticket, Peer peer,
             std::shared_ptr<void> keep);
  // Serves the connection's requests, one after the other, until it ends (session.cpp).
  net::awaitable<void> serve();

 private:
  using Clock = std::chrono::steady_clock;
  using BodyParser = beast::http::request_parser<beast::http::buffer_body>;
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  // How gathering a head ended: a head taken (in parser_), one refused (its status in the judged
  // head), the head deadline passed, or the client left (or an idle kept-alive connection ends).
  enum class HeadEnd { Taken, Refused, Late, Gone };
  // How reading a body ended: read whole, its reader stopped it or threw, the body was refused (the
  // answer is composed), or the connection ended under it (no answer can reach the client).
  enum class BodyEnd { Complete, Stopped, Failed, Refused, Gone };

  // The exchange, step by step (session.cpp).
  net::awaitable<bool> work_out_answer(const RequestHead& head);
  net::awaitable<void> finish_body(BodyEnd end);
  void end_exchange();

  // Heads (session_head.cpp).
  net::awaitable<HeadEnd> read_head(bool kept_alive, RequestHead& judged);
  void head_deadline(Clock::duration after);
  void no_head_deadline();
  void watch_head();
  void take_request();
  void note_received();
  void note_refused_line();

  // Bodies (session_body.cpp).
  net::awaitable<BodyEnd> read_body();
  bool parse_into_piece();
  void hand_piece();
  void piece_done(int index, bool go_on, std::exception_ptr failure);
  net::awaitable<void> piece_taken();

  // Deferred answers (session_wait.cpp).
  net::awaitable<bool> wait_for_answer();
  bool client_left();
  void answer_woken();

  // Answers (session_answer.cpp).
  void refuse(int status, const std::string& message, bool close = true);
  void compose();
  void write_at_once();
  net::awaitable<bool> send_answer();
  net::awaitable<void> linger();
  void too_slow(const char* what);
  void limit_ended(const char* what);
  void log_access();

  // Runs `work` on a worker while the coroutine waits, then goes on on the connection's strand.
  template <class Work>
  auto on_worker(Work& work);

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  std::shared_ptr<void> keep_;  // before the stream: outlives it
  Stream stream_;
  SessionShared& shared_;
  ConnectionCaps::Ticket ticket_;
  Peer peer_;
  // The head deadline, and the timer that watches it (session_head.cpp).
  Clock::time_point head_due_ = Clock::time_point::max();
  net::steady_timer head_timer_;
  // What the coroutine waits on while it waits for something else than its socket: cancelled by a
  // worker's end of a body piece, to wake a read of a body waiting for it; and, set to a deferred
  // answer's deadline (a request with no body) once its socket cannot be waited on (the next
  // request came early), cancelled by the answer's wake-up. Otherwise it never expires.
  net::steady_timer signal_;
  bool waiting_ = false;  // a deferred answer waits
  bool answer_woken_ = false;

  // Input not yet parsed.
  beast::flat_buffer in_;
  int served_ = 0;
  bool keep_alive_ = true;
  bool close_ = false;

  Request req_;
  Response res_;
  const Route* route_ = nullptr;
  // On the heap, only while a request is under way: a waiting or idle connection does without it.
  std::unique_ptr<BodyParser> parser_;
  bool expects_continue_ = false;

  // The body being read: two pieces, one with the worker while the other is filled.
  std::unique_ptr<BodyReader> reader_;
  std::string pieces_[2];
  std::size_t filled_[2] = {0, 0};
  int current_ = 0;  // the piece being filled
  bool worker_busy_ = false;
  bool body_done_ = false;
  bool reader_stopped_ = false;  // a piece's reader returned false or threw (piece_failure_)
  std::exception_ptr piece_failure_;
  std::optional<std::uint64_t> body_length_;  // the declared length; none for a chunked body
  std::uint64_t body_left_ = 0;               // of a body with a declared length

  // The answer being written: its head (or a source's piece) in out_, then a text body moved in from
  // the handler's answer, both written with one call.
  std::string out_;
  std::string body_;
  std::size_t out_at_ = 0;
  std::uint64_t file_at_ = 0;
  std::uint64_t file_left_ = 0;
  // A source goes out 16 KiB at a time, each piece read at once when at hand, else on a worker: a
  // reader that stalls holds no more than that here.
  static constexpr std::size_t file_piece_ = 16 * 1024;

  // For the access log, only while there is one.
  std::string request_line_;
  std::chrono::system_clock::time_point received_;
  Clock::time_point received_steady_;
  std::size_t head_size_ = 0;  // of the answer
  std::uint64_t written_ = 0;  // of the answer, head and body
};

template <class Stream>
template <class Work>
auto Connection<Stream>::on_worker(Work& work) {
  return net::async_initiate<const net::use_awaitable_t<>&, void()>(
      [this, &work](auto handler) {
        // The pool takes copyable tasks; the coroutine's handler moves only.
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        shared_.workers.post([&work, resume, strand = stream_.get_executor()] {
          work();
          net::post(strand, [resume] { (*resume)(); });
        });
      },
      net::use_awaitable);
}

}  // namespace redar::http
