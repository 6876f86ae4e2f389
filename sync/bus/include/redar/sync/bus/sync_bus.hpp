// The sync service's object on the session bus: its name (the build's identifier + ".Sync"), one
// object with the state as read-only properties (PropertiesChanged on every change) and the methods
// the desktop calls. Runs in the thread-default main context of the thread that makes it.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace redar::sync::bus {

// The names, from the build's identifier: "<id>.Sync", "/<id as a path>/Sync", "<id>.Sync1".
std::string bus_name();
std::string object_path();
std::string interface_name();

struct SyncProperties {
  std::string state = "signed-out";  // idle, syncing, offline, held, error, signed-out or off
  std::string message;               // for held and error: one line; else ""
  std::string folder;
  bool enabled = true;
  std::int64_t last_pass = 0;  // ms since the epoch, 0 if none
  std::uint32_t conflicts = 0;
  bool operator==(const SyncProperties&) const = default;
};

// A method's refusal, as the D-Bus error `<interface>.Error.<kind>` with its message.
class MethodRefused : public std::runtime_error {
 public:
  MethodRefused(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

// What the methods do; each may throw MethodRefused (any other exception is a Failed error).
struct SyncMethods {
  std::function<void()> sync_now;
  std::function<void(const std::string& service, const std::string& email, const std::string& token)> set_session;
  std::function<void()> end_session;
  std::function<void(const std::string& path)> set_folder;
  std::function<void(bool enabled)> set_enabled;
  std::function<void()> allow_mass_removal;
};

class SyncBus {
 public:
  // Exports the object on `connection` and asks for the name; a name owned by another process is
  // told on standard error once, and the object goes again.
  SyncBus(GDBusConnection* connection, SyncMethods methods, SyncProperties initial);
  ~SyncBus();
  SyncBus(const SyncBus&) = delete;
  SyncBus& operator=(const SyncBus&) = delete;

  const SyncProperties& properties() const { return properties_; }
  // Sets the properties; those that changed go out in one PropertiesChanged.
  void update(const SyncProperties& properties);

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer self);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer self);

  GDBusConnection* connection_;
  SyncMethods methods_;
  SyncProperties properties_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool named_ = false;
};

// One desktop notification (org.freedesktop.Notifications.Notify), sent without waiting; nothing
// happens when no notification server answers.
void notify(GDBusConnection* connection, const std::string& summary, const std::string& body);

}  // namespace redar::sync::bus
