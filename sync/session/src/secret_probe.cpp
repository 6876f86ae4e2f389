// Asks the session bus whether a Secret Service is there, without starting one's prompt: the
// well-known name has an owner, or the bus can activate it.
#include <gio/gio.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "redar/sync/session_store.hpp"

namespace redar::sync {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

bool bus_says(GDBusConnection* bus, const char* method, GVariant* args, bool (*read)(GVariant*)) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  const bool yes = read(reply);
  g_variant_unref(reply);
  return yes;
}

// Without an address, GIO would fall back to autolaunching a bus through X11; only the runtime
// directory's socket is a bus that is already there.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A connection of its own rather than GIO's shared one, so that the bus asked is the one the
// environment names now.
GDBusConnection* connect_session_bus() {
  if (!session_bus_present()) return nullptr;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
  g_free(address);
  if (!bus) g_clear_error(&error);
  return bus;
}

}  // namespace

bool secret_service_answers() {
  GDBusConnection* bus = connect_session_bus();
  if (!bus) return false;
  const bool owned = bus_says(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), [](GVariant* reply) {
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    return has != FALSE;
  });
  const bool activatable = owned || bus_says(bus, "ListActivatableNames", nullptr, [](GVariant* reply) {
                             GVariantIter* names = nullptr;
                             g_variant_get(reply, "(as)", &names);
                             const char* name = nullptr;
                             bool found = false;
                             while (!found && g_variant_iter_next(names, "&s", &name))
                               found = std::string(name) == kSecretsName;
                             g_variant_iter_free(names);
                             return found;
                           });
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return activatable;
}

}  // namespace redar::sync
