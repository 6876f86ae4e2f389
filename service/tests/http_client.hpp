#pragma once
// The tests' HTTP/1.1 client over loopback: a kept-alive plain socket (a new one when the service
// closed the last), requests with a string, a form or a body written piece by piece, and answers
// read whole (Content-Length or up to the close).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace redar::testing {

using Headers = http::Headers;

struct Reply {
  int status = 0;
  Headers headers;
  std::string body;
  std::string get_header_value(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
};

enum class Failure { None, Connect, Write, Read };
std::string to_string(Failure failure);

// An answer, or why there is none.
class HttpResult {
 public:
  HttpResult(Reply reply) : reply_(std::move(reply)) {}
  HttpResult(Failure failure) : failure_(failure) {}
  explicit operator bool() const { return reply_.has_value(); }
  const Reply* operator->() const { return &*reply_; }
  const Reply& operator*() const { return *reply_; }
  Failure error() const { return failure_; }

 private:
  std::optional<Reply> reply_;
  Failure failure_ = Failure::None;
};

struct FormItem {
  std::string name, content, filename, content_type;
};
using FormItems = std::vector<FormItem>;

// Takes the bytes a body provider writes.
struct DataSink {
  std::function<bool(const char* data, std::size_t size)> write;
};
// Writes some of the body from `offset` (at most `length` bytes) into the sink; false to give up.
using BodyProvider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;

class HttpClient {
 public:
  HttpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}
  HttpClient(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  void set_read_timeout(int seconds) { read_timeout_ = seconds; }
  void set_write_timeout(int seconds) { write_timeout_ = seconds; }

  HttpResult Get(const std::string& path, const Headers& headers = {});
  HttpResult Post(const std::string& path, const std::string& body, const std::string& type);
  HttpResult Post(const std::string& path, const Headers& headers, const std::string& body, const std::string& type);
  HttpResult Post(const std::string& path, const Headers& headers, const FormItems& items);
  HttpResult Post(const std::string& path, const Headers& headers, std::size_t size, const BodyProvider& provider,
                  const std::string& type);
  HttpResult Put(const std::string& path, const Headers& headers, const std::string& body, const std::string& type);
  HttpResult Delete(const std::string& path, const Headers& headers = {});
  HttpResult Head(const std::string& path, const Headers& headers = {});
  HttpResult Patch(const std::string& path, const Headers& headers, const std::string& body, const std::string& type);
  HttpResult Options(const std::string& path, const Headers& headers = {});

 private:
  HttpResult send(const std::string& method, const std::string& path, const Headers& headers, const std::string* type,
                  std::size_t size, const BodyProvider& body);
  HttpResult exchange(const std::string& head, std::size_t size, const BodyProvider& body, bool head_only);
  bool connect();
  void disconnect();
  bool write_all(const char* data, std::size_t size);
  bool fill(std::string& into);

  std::string host_;
  int port_;
  int sock_ = -1;
  int read_timeout_ = 60;
  int write_timeout_ = 60;
};

}  // namespace redar::testing
