/*
 * Sends desktop notifications over D-Bus without blocking the caller, and routes the user's choice
 * of an action back to the sender. Each send allocates one Pending that travels through a chain of
 * asynchronous calls: the session bus, GetCapabilities, then Notify, whose answer carries the id.
 * Each callback first takes the Pending into a unique_ptr and releases it only to the next call,
 * so a failure at any step frees it and silently ends the chain. The callbacks need a running GLib
 * main loop, and the sends of one notifier share one ActionRouter.
 */
#include <redar/downloads/notifications.hpp>
#include <redar/glib/owned.hpp>

#include <gio/gio.h>

#include <map>
#include <memory>
#include <utility>

namespace redar::downloads {
namespace {

// Both the bus name and the interface name, which are the same for this service.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Routes the server's ActionInvoked signals to the notification they name, from Notify's answer
// until the server says the notification is closed. One per notifier; it listens on the bus
// connection of the latest notification with actions.
class ActionRouter {
 public:
  ActionRouter() = default;
  ActionRouter(const ActionRouter&) = delete;
  ActionRouter& operator=(const ActionRouter&) = delete;
  // The subscriptions hold a bare `this`, so they must end before the router does.
  ~ActionRouter() { stopListening(); }

  // Subscribes to the server's signals on `connection` (before Notify, so none is missed).
  void listenOn(GDBusConnection* connection) {
    // Subscribing again on the same connection would clear the callbacks of notifications still on
    // screen.
    if (connection == connection_.get()) return;
    stopListening();
    connection_ = glib::refObject(connection);
    invoked_ = g_dbus_connection_signal_subscribe(connection_.get(), kName, kName, "ActionInvoked", kPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, onInvoked, this, nullptr);
    closed_ = g_dbus_connection_signal_subscribe(connection_.get(), kName, kName, "NotificationClosed", kPath, nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, onClosed, this, nullptr);
  }

  void shown(guint32 id, std::function<void(const std::string&)> activated) { shown_[id] = std::move(activated); }

 private:
  void stopListening() {
    // The two subscription ids mean something only while `connection_` is set.
    if (connection_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(connection_.get(), invoked_);
    g_dbus_connection_signal_unsubscribe(connection_.get(), closed_);
    connection_.reset();
    shown_.clear();
  }

  static void onInvoked(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer self) {
    // The sender chooses the parameters, and g_variant_get requires the type to match its format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    auto& shown = static_cast<ActionRouter*>(self)->shown_;
    const auto found = shown.find(id);
    // Ids this router does not know are ignored. A found entry stays until NotificationClosed, so
    // a second action is routed too.
    if (found == shown.end() || !found->second) return;
    const auto activated = found->second;  // the handler may send a notification of its own
    activated(key);
  }

  static void onClosed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                       gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    g_variant_get(parameters, "(uu)", &id, nullptr);
    static_cast<ActionRouter*>(self)->shown_.erase(id);
  }

  glib::ObjectPtr<GDBusConnection> connection_;
  guint invoked_ = 0;
  guint closed_ = 0;
  std::map<guint32, std::function<void(const std::string&)>> shown_;
};

// What one send carries from callback to callback. Its share of the router keeps that alive while
// an answer is due, even if the notifier is already gone.
struct Pending {
  std::string appName;
  std::string appIcon;
  Notification notification;
  std::shared_ptr<ActionRouter> router;
  glib::ObjectPtr<GDBusConnection> connection{};
  bool actionsOffered = false;
};

// D-Bus strings must be valid UTF-8, while a Linux file name may hold other bytes; invalid ones
// become replacement characters.
std::string validUtf8(const std::string& text) {
  const glib::CharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// Notify's answer: the notification's id, from which on its actions are routed.
void onNotified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (reply == nullptr) return;
  guint32 id = 0;
  // An answer of another type leaves the id at 0, which counts as no id below.
  if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)"))) g_variant_get(reply.get(), "(u)", &id);
  if (id != 0 && pending->actionsOffered) {
    pending->router->shown(id, std::move(pending->notification.activated));
  }
}

void onCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (reply == nullptr) return;  // no notification server: nothing to tell
  bool markup = false;
  bool actions = false;
  // The call asked for "(as)", so GLib has already failed any other reply and child 0 is a string
  // array.
  const glib::VariantPtr caps(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, caps.get());
  const char* cap = nullptr;
  while (g_variant_iter_next(&iter, "&s", &cap)) {
    markup = markup || g_str_equal(cap, "body-markup");
    actions = actions || g_str_equal(cap, "actions");
  }

  // A server with body markup would read "<" or "&" in a file name as markup.
  std::string body = validUtf8(pending->notification.body);
  // With markup, "a & b.txt" goes out as "a &amp; b.txt"; a server without it would show the
  // escape literally.
  if (markup) {
    body = glib::CharPtr(g_markup_escape_text(body.c_str(), -1)).get();
  }
  // Actions go as key, label pairs, and only to a server that shows them.
  GVariantBuilder offered;
  g_variant_builder_init(&offered, G_VARIANT_TYPE_STRING_ARRAY);
  if (actions && pending->notification.activated) {
    for (const auto& action : pending->notification.actions) {
      g_variant_builder_add(&offered, "s", validUtf8(action.key).c_str());
      g_variant_builder_add(&offered, "s", validUtf8(action.label).c_str());
    }
    // Two actions make four strings; with none there is nothing to route, so no subscription is
    // made.
    if (!pending->notification.actions.empty()) {
      pending->router->listenOn(pending->connection.get());
      pending->actionsOffered = true;
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  // The notification specification wants a byte here: 2 is critical, 1 normal.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(pending->notification.failed ? 2 : 1));
  // Replaces-id 0 asks for a new notification, and timeout -1 leaves its duration to the server.
  // The call consumes both builders and copies the strings, so the temporaries may go.
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", validUtf8(pending->appName).c_str(), 0u, validUtf8(pending->appIcon).c_str(),
                    validUtf8(pending->notification.summary).c_str(), body.c_str(), &offered, &hints, -1);
  GDBusConnection* connection = pending->connection.get();  // `pending` goes to the answer's handler
  g_dbus_connection_call(connection, kName, kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onNotified, pending.release());
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  pending->connection.reset(g_bus_get_finish(result, nullptr));
  if (pending->connection == nullptr) return;  // no session bus
  // Read before release(): arguments are evaluated in no fixed order, so `pending` could already
  // be empty.
  GDBusConnection* connection = pending->connection.get();
  g_dbus_connection_call(connection, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onCapabilities, pending.release());
}

}  // namespace

Notifier desktopNotifier(std::string appName, std::string appIcon) {
  // One router per notifier: copies of the returned function share it.
  auto router = std::make_shared<ActionRouter>();
  return [appName = std::move(appName), appIcon = std::move(appIcon), router](const Notification& n) {
    auto* pending = new Pending{appName, appIcon, n, router};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, pending);
  };
}

}  // namespace redar::downloads
