#pragma once
// One client connection, over a plain TCP stream or a TLS stream (the same code for both):
//  - heads are gathered under the head deadline and judged from their raw bytes (head_judge.hpp);
//  - a body comes in pieces, in two buffers that grow with a fast sender (16 KiB to 256 KiB): a
//    body framed by its Content-Length is read straight into them, a chunked one parsed into them;
//    each piece goes to a worker, and the next is read only while the other buffer is free, so
//    memory stays bounded and the disk sets the pace; a body that stalls or crawls below the
//    minimum rate ends the connection;
//  - an answer is written in one go when it can, a source (a file) in 16 KiB pieces as the client takes
//    them, each piece read on a worker unless the source has it at hand (a file in the page cache),
//    under the same idle and rate limits;
//  - kept-alive connections wait for their next request without any worker.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <string>

#include "http/connection_caps.hpp"
#include "http/limit_log.hpp"
#include "http/limits.hpp"
#include "http/rate_limit.hpp"
#include "http/router.hpp"
#include "http/worker_pool.hpp"

namespace redar::http {

namespace net = boost::asio;
namespace beast = boost::beast;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What every connection shares.
struct SessionShared {
  const Router& router;
  Limits limits;
  ConnectionCaps caps;
  LimitLog log;
  WorkerPool& workers;
};

// The client's side of a connection.
struct Peer {
  std::string address;
  int local_port = 0;
};

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `keep` holds what the stream needs alive (its TLS context).
  Session(Stream stream, SessionShared& shared, ConnectionCaps::Ticket ticket, Peer peer, std::shared_ptr<void> keep);
  ~Session();
  void start();

 private:
  enum class Phase { Head, Body, Work, Answer, Closing };
  using BodyParser = beast::http::request_parser<beast::http::buffer_body>;
  using Clock = std::chrono::steady_clock;

  // Heads (session_head.cpp).
  void await_head(bool fresh);
  void read_head();
  void on_head_read(beast::error_code ec, std::size_t n);
  void on_head_deadline();
  bool judge();
  void begin_request(beast::http::request_parser<beast::http::empty_body>& parser, bool has_body,
                     std::optional<std::uint64_t> length);
  template <class Work, class Then>
  void to_worker(Work work, Then then);

  // Bodies (session_body.cpp).
  void begin_body();
  void pump();
  void read_body();
  void on_body_read(beast::error_code ec, std::size_t n);
  bool parse_into_piece();
  void hand_piece();
  void on_piece_done(bool go_on, std::exception_ptr failure);
  void finish_body(bool complete);

  // Answers (session_answer.cpp).
  void refuse(int status, const std::string& message, bool close = true);
  void answer();
  void compose();
  void send_composed();
  void write_at_once();
  void write_out();
  void on_written(beast::error_code ec, std::size_t n);
  void send_next_piece();
  void piece_read(std::size_t want, std::size_t got);
  void end_exchange();
  void close_gracefully();
  void drain();
  void limit_ended(const char* what);

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  std::shared_ptr<void> keep_;  // before the stream: outlives it
  Stream stream_;
  SessionShared& shared_;
  ConnectionCaps::Ticket ticket_;
  Peer peer_;
  net::steady_timer head_timer_;
  Phase phase_ = Phase::Head;
  std::uint64_t exchange_ = 0;  // counts exchanges, so that a late completion of an older one is ignored

  // Input not yet parsed.
  beast::flat_buffer in_;
  bool head_started_ = false;
  bool head_timed_out_ = false;
  bool fresh_ = true;
  int served_ = 0;
  bool keep_alive_ = true;
  bool close_ = false;

  Request req_;
  Response res_;
  const Route* route_ = nullptr;

  // The body being read.
  std::optional<BodyParser> parser_;
  std::unique_ptr<BodyReader> reader_;
  std::string pieces_[2];
  std::size_t filled_[2] = {0, 0};
  int current_ = 0;  // the piece being filled
  bool reading_ = false;
  bool worker_busy_ = false;
  bool body_done_ = false;
  bool expects_continue_ = false;
  std::optional<std::uint64_t> body_length_;  // the declared length; none for a chunked body
  std::uint64_t body_left_ = 0;               // of a body with a declared length
  bool drain_after_read_ = false;             // a closing answer went out while a body read was under way
  RateLimit body_rate_{std::chrono::seconds(20), 0};
  Clock::time_point op_started_;

  // The answer being written: its head (or a file's piece) in out_, then a text body moved in from
  // the handler's answer, both written with one call.
  std::string out_;
  std::string body_;
  std::size_t out_at_ = 0;
  std::uint64_t file_at_ = 0;
  std::uint64_t file_left_ = 0;
  // A source goes out 16 KiB at a time, each piece read at once when at hand, else on a worker: a
  // reader that stalls holds no more than that here.
  static constexpr std::size_t file_piece_ = 16 * 1024;
  RateLimit send_rate_{std::chrono::seconds(20), 0};
};

// Runs `work` on a worker thread, then `then` back on the connection's strand; the connection stays
// alive until both have run.
template <class Stream>
template <class Work, class Then>
void Session<Stream>::to_worker(Work work, Then then) {
  auto self = this->shared_from_this();
  shared_.workers.post([self, work = std::move(work), then = std::move(then)]() mutable {
    work();
    net::post(self->stream_.get_executor(), [self, then = std::move(then)]() mutable { then(); });
  });
}

// Starts serving an accepted connection.
void start_plain_session(net::ip::tcp::socket socket, SessionShared& shared, ConnectionCaps::Ticket ticket, Peer peer);
void start_tls_session(net::ip::tcp::socket socket, std::shared_ptr<net::ssl::context> context, SessionShared& shared,
                       ConnectionCaps::Ticket ticket, Peer peer);

}  // namespace redar::http
