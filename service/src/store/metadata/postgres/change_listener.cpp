#include "store/metadata/postgres/change_listener.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>

#include "log/log.hpp"

namespace redar::postgres {

namespace {

// How long a quiet connection waits before it checks that the server still answers: a server that
// went away without closing the socket is found within this time.
constexpr int kQuietCheckMs = 30'000;
// The pause before connecting again grows from the first to the last.
constexpr int kFirstPauseMs = 100;
constexpr int kLastPauseMs = 5'000;

struct ConnFree {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

bool command_ok(PGconn* conn, const char* sql) {
  PGresult* result = PQexec(conn, sql);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_EMPTY_QUERY;
  PQclear(result);
  return ok;
}

}  // namespace

ChangeListener::ChangeListener(std::string url, MetadataStore::ChangesSeen seen)
    : url_(std::move(url)), seen_(std::move(seen)), stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { run(); });
}

ChangeListener::~ChangeListener() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
}

void ChangeListener::run() {
  int pause_ms = kFirstPauseMs;
  for (;;) {
    const unsigned before = listens_.load();
    if (listen_once()) return;
    failed_ = true;
    // Listening for a while before it failed: connect again soon.
    if (listens_.load() != before) pause_ms = kFirstPauseMs;
    if (pause(pause_ms)) return;
    pause_ms = std::min(pause_ms * 2, kLastPauseMs);
  }
}

bool ChangeListener::listen_once() {
  Conn conn(PQconnectdb(url_.c_str()));
  // The server's notices (its message as it ends the connection) are not for standard error: a
  // lost connection is logged below, once.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    log::warn("the listener for other instances' changes cannot connect to PostgreSQL: ",
              log::one_line(PQerrorMessage(conn.get())));
    return false;
  }
  const std::string listen = std::string("LISTEN ") + kChangesChannel;
  if (!command_ok(conn.get(), listen.c_str())) {
    log::warn("the listener for other instances' changes cannot LISTEN: ", log::one_line(PQerrorMessage(conn.get())));
    return false;
  }
  listens_.fetch_add(1);
  // Listening again after a failure: whatever was announced in between is lost, so everyone looks.
  if (failed_) {
    log::info("listening for other instances' changes again");
    seen_(std::nullopt);
  }
  for (;;) {
    pollfd fds[2] = {{PQsocket(conn.get()), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, kQuietCheckMs);
    if (ready < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) return true;
    if (ready == 0) {
      // Quiet for a while: an empty query shows whether the server is still there.
      if (!command_ok(conn.get(), "")) break;
    } else if (PQconsumeInput(conn.get()) == 0) {
      break;
    }
    while (PGnotify* note = PQnotifies(conn.get())) {
      const std::string_view payload(note->extra);
      std::int64_t owner = 0;
      const auto [end, error] = std::from_chars(payload.data(), payload.data() + payload.size(), owner);
      if (error == std::errc() && end == payload.data() + payload.size())
        seen_(owner);
      else
        seen_(std::nullopt);
      PQfreemem(note);
    }
  }
  log::warn("the listener for other instances' changes lost its connection: ",
            log::one_line(PQerrorMessage(conn.get())));
  return false;
}

bool ChangeListener::pause(int ms) {
  pollfd stop{stop_fd_, POLLIN, 0};
  return ::poll(&stop, 1, ms) > 0;
}

}  // namespace redar::postgres
