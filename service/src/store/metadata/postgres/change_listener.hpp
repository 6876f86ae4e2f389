#pragma once
// The changes other instances make, as PostgreSQL announces them: one connection per process that
// LISTENs on the channel every change of items notifies in its own transaction (dialect.cpp), on a
// thread of its own that sleeps in poll() until a notification or the stop comes. Each notification
// tells its owner. A connection that fails is opened again (with a growing pause, up to a few
// seconds); once it listens again, every waiter is told to look again (no owner), since what was
// notified meanwhile is lost.
#include <atomic>
#include <string>
#include <thread>

#include "store/metadata/metadata.hpp"

namespace redar::postgres {

// The channel, and what ItemsChange's statement names.
inline constexpr const char* kChangesChannel = "redar_items";

class ChangeListener {
 public:
  // Starts listening at `url` (as the store's connections take it).
  ChangeListener(std::string url, MetadataStore::ChangesSeen seen);
  ~ChangeListener();
  ChangeListener(const ChangeListener&) = delete;
  ChangeListener& operator=(const ChangeListener&) = delete;

  // Times the connection has begun to listen (1 once the first is up); for tests that cut it.
  unsigned listens() const { return listens_.load(); }

 private:
  void run();
  // Listens on one connection until it fails (false) or the stop comes (true).
  bool listen_once();
  // Waits `ms` or until the stop: true when stopped.
  bool pause(int ms);

  std::string url_;
  MetadataStore::ChangesSeen seen_;
  int stop_fd_ = -1;  // an eventfd, written to stop
  std::atomic<unsigned> listens_{0};
  bool failed_ = false;  // a connection has failed (on the listener's thread only)
  std::thread thread_;
};

}  // namespace redar::postgres
