/*
 * Runs one blocking HTTP exchange per call on a borrowed libcurl handle pair. perform() sets up
 * the handle, drives the transfer in a loop while the callbacks fill a Collector on its stack,
 * then gives the pair back and turns the outcome into a response or a DriveError. An HTTP refusal
 * is still a response here; its status is for the caller to judge. The mutex guards the idle and
 * busy lists and is not held during a transfer, so threads exchange in parallel. stop() is final:
 * the flag is never cleared.
 */
#include "connection_pool.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace redar::sync::remote {

namespace {

// What an exchange collects from libcurl's callbacks.
struct Collector {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse response;
  std::size_t body_limit = 1u << 20;  // of an answer that goes to no sink
};

// Called once per header line. "Retry-After: 5\r\n" is kept as "retry-after" with value "5"; the
// blank closing line has no colon and is skipped. Returning less than the line's length would make
// libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& c = *static_cast<Collector*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a 1xx answer) starts a new set of headers.
  if (line.rfind("HTTP/", 0) == 0) {
    c.response.headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  c.response.headers[name] = std::string(value);
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& c = *static_cast<Collector*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
  // Only a 2xx body goes to the sink. A refusal's body is collected instead, so that its error
  // code can be read and it never mixes with downloaded content.
  if (c.request->sink && status >= 200 && status < 300) {
    if (!c.request->sink(std::string_view(data, n))) {
      c.response.sink_stopped = true;
      return 0;  // ends the transfer
    }
    return n;
  }
  // Returning 0 ends the transfer with a write error. As sink_stopped stays false, perform()
  // reports it as offline.
  if (c.response.body.size() + n > c.body_limit) return 0;
  c.response.body.append(data, n);
  return n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The request's path without its query (which may carry a link's signature), for error texts.
std::string where(const HttpRequest& request) {
  auto start = request.url.find("://");
  auto path = request.url.find('/', start == std::string::npos ? 0 : start + 3);
  std::string shown = path == std::string::npos ? "/" : request.url.substr(path);
  shown = shown.substr(0, shown.find('?'));
  return request.method + " " + shown;
}

}  // namespace

const std::string* HttpResponse::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? nullptr : &it->second;
}

// The multi handle owns the connection cache, so the two stay together for life. It is also what
// lets another thread interrupt a transfer, through curl_multi_wakeup.
struct ConnectionPool::Connection {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  ~Connection() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
};

// Only a reference to the options is kept, so they must outlive the pool. The global set-up has to
// come before the first handle is made.
ConnectionPool::ConnectionPool(const ClientOptions& options) : options_(options) {
  global_init();
}

ConnectionPool::~ConnectionPool() = default;

std::unique_ptr<ConnectionPool::Connection> ConnectionPool::borrow() {
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // New handles are made outside the lock, so a slow start does not hold up other threads.
  if (!connection) connection = std::make_unique<Connection>();
  if (!connection->easy || !connection->multi) throw std::runtime_error("libcurl could not start");
  std::lock_guard lock(mutex_);
  busy_.push_back(connection.get());
  return connection;
}

// The pointer leaves busy_ under the lock before the connection can be destroyed, so stop() never
// wakes a dead handle. After a stop the connection is not kept for reuse but freed with the
// parameter.
void ConnectionPool::give_back(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  busy_.erase(std::find(busy_.begin(), busy_.end(), connection.get()));
  if (!stopped_) idle_.push_back(std::move(connection));
}

// The flag is set before the lock is taken. An exchange is then either in busy_ and gets woken, or
// registers later and sees the flag before it polls.
void ConnectionPool::stop() {
  stopped_ = true;
  std::lock_guard lock(mutex_);
  for (auto* connection : busy_) curl_multi_wakeup(connection->multi);
}

// Sleeps in slices of at most 50 ms and looks at the flag between them, which is how a stop cuts a
// long delay short.
bool ConnectionPool::pause(std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!stopped_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(delay, std::chrono::milliseconds(50)));
  return !stopped_;
}

HttpResponse ConnectionPool::perform(const HttpRequest& request) {
  if (stopped_) throw DriveError(Failure::stopped, "the drive client was stopped");
  auto connection = borrow();
  CURL* easy = connection->easy;
  // Resetting keeps the connection cache, so the next request reuses the connection.
  curl_easy_reset(easy);

  // The handle keeps pointers to this local after the return; the reset at the start of the next
  // exchange clears them.
  Collector collector;
  collector.easy = easy;
  collector.request = &request;

  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // Without a word either way libcurl waits for a 100 Continue before large bodies only.
  headers = curl_slist_append(headers, request.expect_continue ? "Expect: 100-continue" : "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads
  // exchanging.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit of 1 byte per second above, this fails a transfer that stays slower
  // than that for the whole time.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(request.stall_timeout.value_or(options_.stall_timeout).count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!options_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file.c_str());
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    // Replaces only the verb: with a body set below, libcurl would otherwise send POST even for a
    // PATCH.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // libcurl does not copy these bytes, so the request's body must stay alive until the transfer
    // ends. The explicit size is needed because a string_view has no closing zero.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  }

  CURLcode result = CURLE_OK;
  curl_multi_add_handle(connection->multi, easy);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(connection->multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // curl_multi_perform reports only the state of the multi handle; the transfer's own result
      // comes from this message queue.
      while (CURLMsg* message = curl_multi_info_read(connection->multi, &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    if (stopped_) break;
    // Returns early on network activity or a wakeup. A wakeup sent before the poll begins still
    // counts, so a stop between the check above and this call is not missed.
    curl_multi_poll(connection->multi, nullptr, 0, 1000, nullptr);
  }
  curl_multi_remove_handle(connection->multi, easy);
  curl_slist_free_all(headers);
  const bool was_stopped = stopped_;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &collector.response.status);
  give_back(std::move(connection));

  // Must come before the result is judged: leaving the loop on a stop keeps result at CURLE_OK,
  // and a partial answer would pass for a whole one.
  if (was_stopped) throw DriveError(Failure::stopped, "the drive client was stopped during " + where(request));
  // A sink that returned false is no failure: the caller gets the response and tells the case by
  // sink_stopped.
  if (result == CURLE_WRITE_ERROR && collector.response.sink_stopped) return std::move(collector.response);
  if (result != CURLE_OK)
    throw DriveError(Failure::offline,
                     "no answer from the drive to " + where(request) + ": " + curl_easy_strerror(result));
  return std::move(collector.response);
}

}  // namespace redar::sync::remote
