// The app's client of the sync service on the session bus: follows its properties (PropertiesChanged,
// and its name appearing and vanishing, through a GDBusProxy that never starts it on demand), calls
// its methods, hands it the session at sign-in and ends it at sign-out. Everything runs on the main
// loop; every call is asynchronous, its refusal kept as the status's `problem`.
//
// The token is held in memory only until the service has it (it may first have to be started), and
// is never written anywhere by the app: neither logged nor put on a command line.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sync_status.hpp"

namespace redar::host::sync {

struct SyncClientSettings {
  std::string busName;        // <identifier>.Sync
  std::string serviceOrigin;  // the drive service the app talks to, handed with the session
  // Whether sync was set up before on this account of the computer: the app then starts the
  // service at its own start when it does not run.
  std::function<bool()> setUpBefore;
  // Asks the session's service manager to start the service; calls back once with whether it took it.
  std::function<void(GDBusConnection* bus, std::function<void(bool started)> done)> startThroughManager;
  // Starts the service as a process of its own, where no manager took it and the name has no owner.
  std::function<void()> startDetached;
};

class SyncClient {
 public:
  using Listener = std::function<void(const SyncStatus&)>;
  SyncClient(SyncClientSettings settings, Listener onChange);
  ~SyncClient();
  SyncClient(const SyncClient&) = delete;
  SyncClient& operator=(const SyncClient&) = delete;

  // Connects to the session bus and starts following the service. Without a session bus the
  // status stays unavailable.
  void start();
  SyncStatus status() const;

  void handSession(std::string email, std::string token);
  void endSession();
  void syncNow();  // nothing while the service does not run
  void setFolder(const std::string& path);
  void setEnabled(bool enabled);
  void allowMassRemoval();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The settings of the shipped app: the bus name from the identifier, the settings file of
// redar-sync under $XDG_CONFIG_HOME, and the start through systemd, else detached.
SyncClientSettings desktopSettings(std::string identifier, std::string serviceOrigin);

}  // namespace redar::host::sync
