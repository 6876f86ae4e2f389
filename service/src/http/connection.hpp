#pragma once
// One client connection: its socket and a read buffer that outlives each request, so that the
// reception can gather a request head before a worker takes the connection, and the worker reads
// the rest through httplib's Stream interface. Each request's reads are held to a budget: the head
// and as much body as its framing and its route allow. Reading past the budget fails, and the
// request is marked as refused for its size.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace redar::http {

class Connection final : public httplib::Stream {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // A connection waiting for its head starts with a small buffer, grown only as bytes arrive, so
  // that many idle or slow connections take little memory.
  static constexpr std::size_t kHeadBufferSize = 4 * 1024;

  Connection(int sock, int read_ms, int write_ms);
  ~Connection() override;  // closes the socket
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reception side: takes what the socket holds now without waiting, up to a full buffer.
  enum class Fill { Data, Nothing, Closed, Full };
  Fill receive_now();
  std::string_view pending() const { return {buf_.get() + start_, end_ - start_}; }
  // Frees the buffer of a connection that waits with nothing pending.
  void release_idle_buffer();

  // Worker side: the next request's head is `head_size` bytes of what is pending, and at most
  // `body_budget` bytes of body may follow. `too_large` marks a body refused before it is read.
  void begin_request(std::size_t head_size, std::uint64_t body_budget, bool too_large);
  bool body_too_large() const { return too_large_; }
  // Whether the request's whole budget was read (its body is consumed exactly).
  bool request_consumed() const { return consumed_ == allowed_; }
  int requests_served = 0;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

  // Sends a small answer without waiting (used before any worker has the connection).
  void send_now(std::string_view bytes);

 private:
  ssize_t receive(char* into, std::size_t size);
  // Makes the buffer hold at least `size` bytes, keeping what is pending.
  void ensure_buffer(std::size_t size);

  int sock_;
  int read_ms_;
  int write_ms_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::uint64_t allowed_ = 0;
  std::uint64_t consumed_ = 0;
  bool too_large_ = false;
};

// A complete answer with a JSON error body that closes the connection, for refusals made before
// httplib sees the request.
std::string refusal(int status, std::string_view message);

}  // namespace redar::http
