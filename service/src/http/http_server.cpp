#include "http/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <string>

namespace redar::http {

namespace {

thread_local const Connection* current = nullptr;

int to_ms(time_t sec, time_t usec) {
  return static_cast<int>(sec * 1000 + usec / 1000);
}

bool starts_with_form_data(const std::string& type) {
  constexpr std::string_view prefix = "multipart/form-data";
  if (type.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != prefix[i]) return false;
  return true;
}

// Runs before routing. A request without Content-Length or chunked framing has no body (httplib
// would read one up to the close). A form body is handed on raw, its media type kept under
// kFormTypeHeader (a client's own header of that name is dropped first).
void prepare(httplib::Request& req) {
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
    req.headers.emplace("Content-Length", "0");
  req.headers.erase(kFormTypeHeader);
  auto it = req.headers.find("Content-Type");
  if (it == req.headers.end() || !starts_with_form_data(it->second)) return;
  auto type = std::move(it->second);
  req.headers.erase(it);
  req.headers.emplace(kFormTypeHeader, std::move(type));
}

// Slack for the chunk-size lines of a chunked body, over the route's limit of body bytes.
std::uint64_t chunked_budget(std::uint64_t limit) {
  return limit + limit / 8 + 16 * 1024;
}

}  // namespace

bool is_form_data(const httplib::Request& req) {
  return req.has_header(kFormTypeHeader);
}
std::string form_type(const httplib::Request& req) {
  return req.get_header_value(kFormTypeHeader);
}
bool body_too_large() {
  return current && current->body_too_large();
}

// httplib hands each accepted socket to its task queue; this one passes it straight to the
// reception from the accepting thread, and stops the reception and the workers when the server
// stops.
class Server::Dispatch final : public httplib::TaskQueue {
 public:
  explicit Dispatch(Server& server) : server_(server) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { server_.shut_down(); }

 private:
  Server& server_;
};

Server::Server() {
  new_task_queue = [this] {
    start();
    return new Dispatch(*this);
  };
}

Server::~Server() {
  shut_down();
}

void Server::start() {
  // httplib listens with a backlog of 5; connections come in bursts and cost little until their
  // head is complete, so the kernel may queue many.
  ::listen(svr_sock_, SOMAXCONN);
  settings_.idle_timeout = std::chrono::seconds(keep_alive_timeout_sec_);
  pool_ = std::make_unique<httplib::ThreadPool>(workers_);
  reception_ = std::make_unique<Reception>(settings_, [this](std::shared_ptr<Connection> connection) {
    pool_->enqueue([this, connection] { serve(connection); });
  });
}

void Server::shut_down() {
  // The reception first, so that no connection is handed to a worker any more.
  if (reception_) reception_->stop();
  if (pool_) pool_->shutdown();
  reception_.reset();
  pool_.reset();
}

bool Server::process_and_close_socket(socket_t sock) {
  // An answer goes out in more than one write (head, then body); without this, Nagle's algorithm
  // holds the second write back until the client's delayed ACK of the first, about 40 ms.
  int no_delay = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  auto connection = std::make_shared<Connection>(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                                                 to_ms(write_timeout_sec_, write_timeout_usec_));
  reception_->wait_for_request(std::move(connection), true);
  return true;
}

void Server::serve(const std::shared_ptr<Connection>& connection) {
  auto& c = *connection;
  current = &c;
  const std::function<void(httplib::Request&)> setup = prepare;
  for (;;) {
    // The reception (or the end of the previous request) leaves a complete head pending.
    auto head = scan_head(c.pending(), settings_.limits);
    if (!running()) break;
    auto limit = body_limit_ ? body_limit_(head.method, head.path) : std::optional<std::uint64_t>(0);
    if (head.has_body() && (!limit || *limit == 0)) {
      // Refused before httplib reads anything of the body.
      c.send_now(limit ? refusal(413, "this request takes no body") : refusal(404, "not found"));
      break;
    }
    const bool declared_too_large = head.content_length && limit && *head.content_length > *limit;
    const std::uint64_t budget = declared_too_large ? 0
                                 : head.chunked     ? chunked_budget(*limit)
                                                    : head.content_length.value_or(0);
    c.begin_request(head.size, budget, declared_too_large);
    // A chunked body's end is not known here, so its connection ends with the answer.
    const bool last =
        ++c.requests_served >= static_cast<int>(keep_alive_max_count_) || head.chunked || declared_too_large;
    bool closed = false;
    bool ok = process_request(c, last, closed, setup);
    if (!ok || closed || last || c.body_too_large() || !c.request_consumed()) break;
    if (scan_head(c.pending(), settings_.limits).state == RequestHead::State::Complete) continue;
    current = nullptr;
    reception_->wait_for_request(connection, false);
    return;
  }
  current = nullptr;
  if (reception_) reception_->close(connection);
}

}  // namespace redar::http
