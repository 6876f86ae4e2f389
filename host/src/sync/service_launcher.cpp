#include "service_launcher.hpp"

#include <unistd.h>

#include <memory>
#include <utility>

#include <redar/glib/owned.hpp>

namespace redar::host::sync {
namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr int kCallTimeoutMs = 10000;

// The steps of one start through systemd: enable the unit file, reload so a freshly installed unit
// is known, start it. The first refusal ends the chain.
struct SystemdStart {
  glib::ObjectPtr<GDBusConnection> bus;
  std::function<void(bool)> done;
  int step = 0;
};

void callManager(SystemdStart* start, const char* method, GVariant* parameters);

void onManagerReply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* start = static_cast<SystemdStart*>(data);
  const glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (reply == nullptr) {
    const std::unique_ptr<SystemdStart> owned(start);
    owned->done(false);
    return;
  }
  switch (++start->step) {
    case 1:
      callManager(start, "Reload", nullptr);
      return;
    case 2:
      callManager(start, "StartUnit", g_variant_new("(ss)", kUnitName, "replace"));
      return;
    default: {
      const std::unique_ptr<SystemdStart> owned(start);
      owned->done(true);
    }
  }
}

void callManager(SystemdStart* start, const char* method, GVariant* parameters) {
  // Never activated on demand: a bus without a user manager answers at once that it has none.
  g_dbus_connection_call(start->bus.get(), kSystemd, kSystemdPath, kManager, method, parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, onManagerReply, start);
}

void ownSession(gpointer) {
  (void)setsid();
}

}  // namespace

std::string syncProgram() {
  const char* chosen = g_getenv(kSyncProgramVariable);
  if (chosen != nullptr && g_path_is_absolute(chosen)) return chosen;
  return REDAR_SYNC_INSTALLED_PROGRAM;
}

std::vector<std::string> detachedCommand() {
  return {syncProgram(), "run", "--app"};
}

bool spawnDetached(const std::vector<std::string>& command, std::string* reason) {
  std::vector<gchar*> argv;
  argv.reserve(command.size() + 1);
  for (const auto& word : command) argv.push_back(const_cast<gchar*>(word.c_str()));
  argv.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice: the program is nobody's child here.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  glib::ErrorPtr error;
  // From the root folder: the program keeps no folder of the app's busy (a mount to unmount).
  if (g_spawn_async("/", argv.data(), nullptr, flags, ownSession, nullptr, nullptr, glib::out(error))) return true;
  if (reason != nullptr) *reason = error ? error->message : "unknown failure";
  return false;
}

void startThroughSystemd(GDBusConnection* bus, std::function<void(bool started)> done) {
  auto* start = new SystemdStart{glib::refObject(bus), std::move(done)};
  const char* units[] = {kUnitName, nullptr};
  // Persistently (not only for this boot), without replacing a unit link the user made.
  callManager(start, "EnableUnitFiles", g_variant_new("(^asbb)", units, FALSE, FALSE));
}

}  // namespace redar::host::sync
