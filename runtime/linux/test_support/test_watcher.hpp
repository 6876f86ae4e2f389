// A minimal org.kde.StatusNotifierWatcher for tests: it owns the watcher name on a connection of its
// own and records every item that registers. Destroying it closes the connection, as a watcher
// process that exits would.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace redar::testing {

class ServedObject;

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
  std::vector<Registration> registrations_;
  std::unique_ptr<ServedObject> served_;  // last: serves calls once the rest exists
};

}  // namespace redar::testing
