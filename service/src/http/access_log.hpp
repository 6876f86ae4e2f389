#pragma once
// The access log: one line per answered request in the Common Log Format with the seconds it took,
//   127.0.0.1 - - [03/Jan/2027:01:50:00 +0000] "GET /api/redar/files HTTP/1.1" 200 1234 0.0021
// to a file opened for append or to standard error, each line in one write so that lines from
// several threads never mix. Secrets a request line may carry (a signed link's signature, a token,
// a password in the query, a share link's token in its path) are written as "-", and control
// characters, quotes, backslashes and bytes beyond ASCII as \xHH, so that no client can forge a
// line or a field.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace redar::http {

class AccessLog {
 public:
  struct Entry {
    std::string_view address;
    std::chrono::system_clock::time_point received;
    std::string_view request_line;  // as sent, "-" when none came
    int status = 0;
    std::uint64_t body_bytes = 0;
    double seconds = 0;
  };

  // "-" is standard error, anything else a file opened for append (made when missing). Throws
  // std::runtime_error naming the file when it cannot be opened.
  explicit AccessLog(const std::string& where);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // From any thread.
  void write(const Entry& entry);

  // The line of an entry, with its newline.
  static std::string line(const Entry& entry);
  // The request line with its secrets replaced and its unsafe bytes escaped.
  static std::string safe_request_line(std::string_view request_line);

 private:
  int fd_;
  bool owned_;
};

}  // namespace redar::http
