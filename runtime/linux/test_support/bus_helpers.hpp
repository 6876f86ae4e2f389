// Helpers for tests that talk D-Bus to objects served by the same thread: every call is made
// asynchronously while the default main context spins, so the served side can answer.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

namespace redar::testing {

// Spins the default main context until `done` holds or the time runs out; returns done().
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Spins for a while whatever happens, to let stray messages arrive before checking that none did.
inline void spinFor(std::chrono::milliseconds duration) {
  spinUntil([] { return false; }, duration);
}

// A private connection to the session bus, as another process would have.
inline GDBusConnection* newSessionConnection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

// An object served under a well-known name on a connection of its own, as another process would
// serve it: the interface of `xml` registered at `path` with `vtable` (handed `data`), and the name
// asked for at once. Destroying it gives up the name and closes the connection, as a process that
// exits would. A member of the object that `data` points to: declared last, so that nothing is
// served before the rest of it exists.
class ServedObject {
 public:
  ServedObject(const char* name, const char* path, const char* xml, const GDBusInterfaceVTable* vtable, gpointer data) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    connection_ = newSessionConnection();
    // The registration keeps its own reference to the interface.
    registration_ =
        g_dbus_connection_register_object(connection_, path, node->interfaces[0], vtable, data, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    ownId_ = g_bus_own_name_on_connection(
        connection_, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<ServedObject*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
  }
  ~ServedObject() {
    g_bus_unown_name(ownId_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  ServedObject(const ServedObject&) = delete;
  ServedObject& operator=(const ServedObject&) = delete;

  // Spins until the name is owned; false if it never is.
  bool waitUntilOwned(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return spinUntil([this] { return owned_; }, timeout);
  }
  bool owned() const { return owned_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint ownId_ = 0;
  bool owned_ = false;
};

// Calls a method and waits for the answer; nullptr with *error set on failure. `params` is consumed.
inline GVariant* call(GDBusConnection* connection, const std::string& destination, const std::string& path,
                      const std::string& interface, const std::string& method, GVariant* params,
                      GError** error = nullptr) {
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
  } pending;
  g_dbus_connection_call(
      connection, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), params, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
        p->done = true;
      },
      &pending);
  spinUntil([&] { return pending.done; });
  if (error) {
    *error = pending.error;
  } else {
    g_clear_error(&pending.error);
  }
  return pending.reply;
}

// One property of the StatusNotifierItem served by `busName` (the caller unrefs it), or nullptr.
inline GVariant* itemProperty(GDBusConnection* connection, const std::string& busName, const char* name) {
  GVariant* reply = call(connection, busName, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

inline bool nameHasOwner(GDBusConnection* connection, const std::string& name) {
  GVariant* reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name.c_str()));
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

}  // namespace redar::testing
