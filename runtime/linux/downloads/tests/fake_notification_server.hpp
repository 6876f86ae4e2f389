// A notification server for tests on the session bus (the private one of dbus-run-session): owns
// org.freedesktop.Notifications on a connection of its own, announces the given capabilities,
// records each Notify and can send ActionInvoked and NotificationClosed as a server does.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <vector>

#include "bus_helpers.hpp"

namespace redar::downloads::testing {

class FakeNotificationServer {
 public:
  struct Received {
    guint32 id = 0;
    std::string app, icon, summary, body;
    std::vector<std::string> actions;  // key, label, key, label, …
    guint8 urgency = 0;
  };

  explicit FakeNotificationServer(std::vector<std::string> capabilities) : capabilities_(std::move(capabilities)) {
    served_.waitUntilOwned(std::chrono::seconds(5));
  }
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool owned() const { return served_.owned(); }
  const std::vector<Received>& received() const { return received_; }

  // The user invoked the action `key` of notification `id` (a broadcast signal, as servers send it).
  void invoke(guint32 id, const std::string& key) { emit("ActionInvoked", g_variant_new("(us)", id, key.c_str())); }
  // The notification `id` went away (reason 2: dismissed by the user).
  void close(guint32 id) { emit("NotificationClosed", g_variant_new("(uu)", id, 2u)); }

 private:
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(served_.connection(), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, parameters, nullptr);
    g_dbus_connection_flush_sync(served_.connection(), nullptr, nullptr);
  }

  void handle(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (g_str_equal(method, "GetCapabilities")) {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& c : capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
      return;
    }
    const char *app, *icon, *summary, *body;
    GVariant* hints = nullptr;
    GVariantIter* actions = nullptr;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, nullptr, &icon, &summary, &body, &actions, &hints, nullptr);
    Received r;
    r.id = nextId_++;
    r.app = app;
    r.icon = icon;
    r.summary = summary;
    r.body = body;
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) r.actions.emplace_back(action);
    g_variant_iter_free(actions);
    g_variant_lookup(hints, "urgency", "y", &r.urgency);
    g_variant_unref(hints);
    received_.push_back(r);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", r.id));
  }

  static constexpr const char* kXml = R"XML(
<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)XML";
  static inline const GDBusInterfaceVTable kVTable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
         GDBusMethodInvocation* invocation,
         gpointer data) { static_cast<FakeNotificationServer*>(data)->handle(method, params, invocation); },
      nullptr,
      nullptr,
      {}};

  std::vector<std::string> capabilities_;
  guint32 nextId_ = 41;
  std::vector<Received> received_;
  redar::testing::ServedObject served_{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
                                       &kVTable, this};  // last: serves calls once the rest exists
};

}  // namespace redar::downloads::testing
