#include <redar/downloads/notifications.hpp>

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace redar::downloads {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Pending {
  std::string appName;
  std::string appIcon;
  Notification notification;
  GDBusConnection* connection = nullptr;
  ~Pending() { g_clear_object(&connection); }
};

std::string validUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

void onNotified(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) g_variant_unref(reply);
}

void onCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;  // no notification server: nothing to tell
  bool markup = false;
  GVariantIter* caps = nullptr;
  const char* cap = nullptr;
  g_variant_get(reply, "(as)", &caps);
  while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || g_str_equal(cap, "body-markup");
  g_variant_iter_free(caps);
  g_variant_unref(reply);

  // A server with body markup would read "<" or "&" in a file name as markup.
  std::string body = validUtf8(pending->notification.body);
  if (markup) {
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(pending->notification.failed ? 2 : 1));
  g_dbus_connection_call(
      pending->connection, kName, kPath, kName, "Notify",
      g_variant_new("(susssasa{sv}i)", validUtf8(pending->appName).c_str(), 0u, validUtf8(pending->appIcon).c_str(),
                    validUtf8(pending->notification.summary).c_str(), body.c_str(), nullptr, &hints, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onNotified, nullptr);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  pending->connection = g_bus_get_finish(result, nullptr);
  if (pending->connection == nullptr) return;  // no session bus
  GDBusConnection* connection = pending->connection;
  g_dbus_connection_call(connection, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onCapabilities, pending.release());
}

}  // namespace

Notifier desktopNotifier(std::string appName, std::string appIcon) {
  return [appName = std::move(appName), appIcon = std::move(appIcon)](const Notification& n) {
    auto* pending = new Pending{appName, appIcon, n};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, pending);
  };
}

}  // namespace redar::downloads
