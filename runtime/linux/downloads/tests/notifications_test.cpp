// The desktop notifier against a notification server written for the test, on a private bus.
#include <redar/downloads/notifications.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace redar::downloads;

namespace {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return done();
}

// Owns org.freedesktop.Notifications on a connection of its own and records each Notify.
class FakeNotificationServer {
 public:
  struct Received {
    std::string app, icon, summary, body;
    guint8 urgency = 0;
  };

  explicit FakeNotificationServer(std::vector<std::string> capabilities) : capabilities_(std::move(capabilities)) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"XML(
<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
</interface></node>)XML",
                                                              nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* invocation,
           gpointer data) { static_cast<FakeNotificationServer*>(data)->handle(method, params, invocation); },
        nullptr,
        nullptr,
        {}};
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    ownId_ = g_bus_own_name_on_connection(
        connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) { static_cast<FakeNotificationServer*>(data)->owned_ = true; },
        nullptr, this, nullptr);
    spinUntil([this] { return owned_; }, std::chrono::seconds(5));
  }
  ~FakeNotificationServer() {
    g_bus_unown_name(ownId_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool owned() const { return owned_; }
  const std::vector<Received>& received() const { return received_; }

 private:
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
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, nullptr, &icon, &summary, &body, nullptr, &hints, nullptr);
    Received r{app, icon, summary, body};
    g_variant_lookup(hints, "urgency", "y", &r.urgency);
    g_variant_unref(hints);
    received_.push_back(r);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }

  std::vector<std::string> capabilities_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint ownId_ = 0;
  bool owned_ = false;
  std::vector<Received> received_;
};

TEST(DesktopNotifier, WithoutAServerNothingHappensAndALaterServerIsReached) {
  Notifier notify = desktopNotifier("Nuvora Redar", "nuvora-redar");
  notify({"Download completato", "a.txt è stato salvato in /tmp", false});
  spinUntil([] { return false; }, std::chrono::milliseconds(200));

  FakeNotificationServer server({"body"});
  ASSERT_TRUE(server.owned());
  notify({"Download non riuscito", "Impossibile scaricare b.txt", true});
  ASSERT_TRUE(spinUntil([&] { return !server.received().empty(); }, std::chrono::seconds(5)));
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_EQ(server.received().size(), 1u) << "the first one had nowhere to go";
  const auto& r = server.received()[0];
  EXPECT_EQ(r.app, "Nuvora Redar");
  EXPECT_EQ(r.icon, "nuvora-redar");
  EXPECT_EQ(r.summary, "Download non riuscito");
  EXPECT_EQ(r.body, "Impossibile scaricare b.txt");
  EXPECT_EQ(r.urgency, 2);
}

TEST(DesktopNotifier, EscapesTheBodyOnlyForAServerThatReadsMarkup) {
  const std::string body = "<b>R&D</b>.txt è stato salvato in /tmp";
  struct Case {
    std::vector<std::string> capabilities;
    std::string expected;
  };
  const Case cases[] = {
      {{"body"}, body},
      {{"body", "body-markup"}, "&lt;b&gt;R&amp;D&lt;/b&gt;.txt è stato salvato in /tmp"},
  };
  for (const auto& c : cases) {
    FakeNotificationServer server(c.capabilities);
    ASSERT_TRUE(server.owned());
    desktopNotifier("Nuvora Redar")({"Download completato", body, false});
    ASSERT_TRUE(spinUntil([&] { return !server.received().empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(server.received()[0].summary, "Download completato");
    EXPECT_EQ(server.received()[0].body, c.expected);
    EXPECT_EQ(server.received()[0].urgency, 1);
  }
}

}  // namespace
