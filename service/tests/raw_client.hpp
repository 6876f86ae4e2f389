#pragma once
// A hostile client over loopback: a plain socket that sends whatever bytes a test gives it, at the
// pace the test chooses, and reads back one answer.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace redar::testing {

struct RawAnswer {
  int status = 0;  // 0: no answer (closed or timed out)
  std::string head;
  std::string body;
};

class RawClient {
 public:
  // Connects from `from` (another loopback address stands for another client); a small
  // `receive_buffer` (bytes) makes a reader that takes little unless it reads.
  explicit RawClient(int port, const std::string& from = "127.0.0.1", int receive_buffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends everything; false when the service closed or reset the connection first.
  bool send(std::string_view bytes);
  // Whether an answer (or the close) can be read now, waiting at most `wait`.
  bool readable(std::chrono::milliseconds wait);
  // Reads one answer (head, then a Content-Length body) within `wait`.
  RawAnswer answer(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Whether the service has closed the connection (end of stream or reset) within `wait`.
  bool closed(std::chrono::milliseconds wait);
  // Reads and counts what arrives until the service closes the connection; -1 if it is still open
  // after `wait`.
  std::int64_t bytes_until_closed(std::chrono::milliseconds wait);

 private:
  int sock_ = -1;
  std::string buffered_;
};

// How much more memory the service takes under AddressSanitizer (its shadow memory and the
// quarantine of freed blocks), for the bounds that tests set on memory.
// Likewise how much slower it answers there, for the bounds on how soon another client is answered.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::int64_t kMemoryOverhead = 3;
inline constexpr double kSlowdown = 3;
#else
inline constexpr std::int64_t kMemoryOverhead = 1;
inline constexpr double kSlowdown = 1;
#endif

// The tests that bound the service's memory start it with two I/O threads, as on a small machine:
// under AddressSanitizer each thread's first work costs megabytes of its own (the fake stacks it
// keeps to find uses of returned frames), which is no cost of the clients being measured.
inline std::vector<std::string> on_two_io_threads(std::vector<std::string> args = {}) {
  args.insert(args.end(), {"--io-threads", "2"});
  return args;
}

// The service process's resident memory in KiB.
std::int64_t rss_kib(int pid);

}  // namespace redar::testing
