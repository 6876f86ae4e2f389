// SIGTERM, SIGINT and SIGHUP as events of the main loop: logout, `systemctl --user stop`, `kill` and
// Ctrl+C in a terminal end the application the way its Quit does, with the exit-time clean-up.
#pragma once

#include <glib.h>

#include <functional>
#include <vector>

namespace redar::rt::gtk {

class TerminationSignals {
 public:
  // From now on each of the three signals calls `received` from the default main context's loop
  // instead of ending the process.
  explicit TerminationSignals(std::function<void()> received);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  static gboolean onSignal(gpointer self);
  std::function<void()> received_;
  std::vector<guint> sources_;
};

}  // namespace redar::rt::gtk
