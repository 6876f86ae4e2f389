// A minimal org.kde.StatusNotifierWatcher for tests: it owns the watcher name on a connection of its
// own and records every item that registers. Destroying it closes the connection, as a watcher
// process that exits would.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace redar::testing {

class TestWatcher {
 public:
  TestWatcher();
  ~TestWatcher();
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  // Spins until the watcher name is owned; false if it never is.
  bool waitUntilOwned();

  struct Registration {
    std::string service;  // the argument of RegisterStatusNotifierItem
    std::string sender;   // the unique name of the caller
  };
  const std::vector<Registration>& registrations() const { return registrations_; }

  void handleRegister(GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* property(const char* name) const;

 private:
  bool owned_ = false;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint ownId_ = 0;
  std::vector<Registration> registrations_;
};

}  // namespace redar::testing
