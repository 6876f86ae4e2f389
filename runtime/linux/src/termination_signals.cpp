#include "termination_signals.hpp"

#include <glib-unix.h>

#include <csignal>

namespace redar::rt::gtk {

TerminationSignals::TerminationSignals(std::function<void()> received) : received_(std::move(received)) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sources_.push_back(g_unix_signal_add(signal, onSignal, this));
}

TerminationSignals::~TerminationSignals() {
  for (const guint source : sources_) g_source_remove(source);
}

gboolean TerminationSignals::onSignal(gpointer self) {
  static_cast<TerminationSignals*>(self)->received_();
  return G_SOURCE_CONTINUE;  // a second signal during the ending asks for the same once more
}

}  // namespace redar::rt::gtk
