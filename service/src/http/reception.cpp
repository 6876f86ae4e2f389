/*
 * Holds connections in one epoll loop until a whole request head is there, then passes them to the
 * ready_ callback. Other threads only append to incoming_ under mutex_ and wake the loop; entries_
 * belongs to the loop's thread and needs no lock. admit() registers a socket, on_readable() feeds
 * check(), and a sweep in run() ends what has passed its deadline. A refused connection stays on
 * in the Closing phase until its input ends or the linger time is over.
 */
#include "http/reception.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace redar::http {

namespace {
using Clock = std::chrono::steady_clock;
// How long a closing connection's input is read away.
constexpr auto kLinger = std::chrono::milliseconds(2000);
}  // namespace

Reception::Reception(ReceptionSettings settings, Ready ready) : settings_(settings), ready_(std::move(ready)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) throw std::system_error(errno, std::generic_category(), "epoll");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  // Started last, because run() uses both descriptors at once.
  thread_ = std::thread([this] { run(); });
}

Reception::~Reception() {
  // The thread must have ended before the descriptors it polls are closed.
  stop();
  ::close(wake_);
  ::close(epoll_);
}

void Reception::stop() {
  // Only the first call does the work. It must not come from ready_, which runs on the reception
  // thread: that thread would then join itself.
  if (stopping_.exchange(true)) return;
  wake();
  if (thread_.joinable()) thread_.join();
  entries_.clear();
  // hand_in() tests stopping_ under this same lock, so nothing can be added after the clear.
  std::lock_guard lock(mutex_);
  incoming_.clear();
}

void Reception::wake() {
  std::uint64_t one = 1;
  // The eventfd adds writes up, so several wakes may merge into one. A write that would overflow
  // the counter fails, but then the descriptor is readable anyway.
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void Reception::hand_in(std::shared_ptr<Connection> connection, Phase phase) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  incoming_.emplace_back(std::move(connection), phase);
  wake();
}

void Reception::wait_for_request(std::shared_ptr<Connection> connection, bool fresh) {
  hand_in(std::move(connection), fresh ? Phase::Head : Phase::Idle);
}

void Reception::close(std::shared_ptr<Connection> connection) {
  hand_in(std::move(connection), Phase::Closing);
}

void Reception::take_incoming() {
  std::vector<std::pair<std::shared_ptr<Connection>, Phase>> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that admit() runs unlocked: it can reach ready_, and a callback that hands a
    // connection back in would deadlock on mutex_.
    batch.swap(incoming_);
  }
  for (auto& [connection, phase] : batch) admit(std::move(connection), phase);
}

void Reception::admit(std::shared_ptr<Connection> connection, Phase phase) {
  const int fd = connection->socket();
  if (phase != Phase::Closing && entries_.size() >= settings_.max_connections) return;  // closed by the drop
  Entry entry{std::move(connection), phase, {}};
  const auto now = Clock::now();
  if (phase == Phase::Closing) {
    ::shutdown(fd, SHUT_WR);
    entry.deadline = now + kLinger;
  } else if (phase == Phase::Head || !entry.connection->pending().empty()) {
    // Bytes already read into the buffer raise no further epoll event, so a kept-alive connection
    // that has some starts in Head and is checked at once.
    entry.phase = Phase::Head;
    entry.deadline = now + settings_.head_timeout;
  } else {
    entry.connection->release_idle_buffer();
    entry.deadline = now + settings_.idle_timeout;
  }
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return;
  auto& stored = entries_[fd] = std::move(entry);
  // Bytes of the next request may be here already.
  if (stored.phase == Phase::Head) check(fd, stored);
}

void Reception::forget(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  entries_.erase(fd);
}

void Reception::start_closing(int fd, Entry& entry, std::string_view answer) {
  if (!answer.empty()) entry.connection->send_now(answer);
  ::shutdown(fd, SHUT_WR);
  entry.phase = Phase::Closing;
  entry.deadline = Clock::now() + kLinger;
}

// A head in the buffer: hand the connection on when it is complete, refuse it when it breaks a limit.
void Reception::check(int fd, Entry& entry) {
  auto head = scan_head(entry.connection->pending(), settings_.limits);
  if (head.state == RequestHead::State::Complete) {
    // Taken out first, since forget() destroys the entry. Epoll lets go of the socket before
    // ready_ gets it, because the new owner may close it and the number be used again.
    auto connection = std::move(entry.connection);
    forget(fd);
    ready_(std::move(connection));
  } else if (head.state == RequestHead::State::Refused) {
    start_closing(fd, entry, refusal(head.status, head.problem));
  }
}

void Reception::on_readable(int fd) {
  auto it = entries_.find(fd);
  if (it == entries_.end()) return;
  auto& entry = it->second;
  if (entry.phase == Phase::Closing) {
    char sink[16 * 1024];
    for (;;) {
      auto n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return forget(fd);
    }
  }
  switch (entry.connection->receive_now()) {
    case Connection::Fill::Closed:
      return forget(fd);
    case Connection::Fill::Nothing:
      return;
    case Connection::Fill::Full:
    case Connection::Fill::Data:
      if (entry.phase == Phase::Idle) {
        entry.phase = Phase::Head;
        // Set once, at the first bytes; later ones do not extend it, so a trickling client still
        // runs out of time.
        entry.deadline = Clock::now() + settings_.head_timeout;
      }
      return check(fd, entry);
  }
}

void Reception::run() {
  constexpr int kMaxEvents = 64;
  epoll_event events[kMaxEvents];
  auto next_sweep = Clock::now();
  while (!stopping_) {
    int n = ::epoll_wait(epoll_, events, kMaxEvents, 100);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == wake_) {
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
        continue;
      }
      on_readable(events[i].data.fd);
    }
    // After the events, so that a new connection reusing a descriptor number closed in this batch
    // cannot receive an old event.
    take_incoming();
    const auto now = Clock::now();
    if (now < next_sweep) continue;
    next_sweep = now + std::chrono::milliseconds(100);
    // Collected first, because forget() erases from the map being walked.
    std::vector<int> expired;
    for (auto& [fd, entry] : entries_)
      if (entry.deadline <= now) expired.push_back(fd);
    for (int fd : expired) {
      auto& entry = entries_[fd];
      // Only a partly received head gets the 408. With the default 10 s, half a head leads to the
      // answer at about 10 s and the drop at about 12 s, unless the client closes sooner.
      if (entry.phase == Phase::Head && !entry.connection->pending().empty())
        start_closing(fd, entry, refusal(408, "the request head did not arrive in time"));
      else
        forget(fd);
    }
  }
}

}  // namespace redar::http
