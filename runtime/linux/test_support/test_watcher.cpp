#include "test_watcher.hpp"

#include "bus_helpers.hpp"

namespace redar::testing {
namespace {

constexpr const char* kXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
)XML";

void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer data) {
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    static_cast<TestWatcher*>(data)->handleRegister(params, invocation);
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* onGet(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer data) {
  return static_cast<TestWatcher*>(data)->property(name);
}

const GDBusInterfaceVTable kVTable = {onCall, onGet, nullptr, {}};

}  // namespace

TestWatcher::TestWatcher() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  connection_ = newSessionConnection();
  registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                    &kVTable, this, nullptr, nullptr);
  ownId_ = g_bus_own_name_on_connection(
      connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) { static_cast<TestWatcher*>(data)->owned_ = true; }, nullptr,
      this, nullptr);
}

TestWatcher::~TestWatcher() {
  g_bus_unown_name(ownId_);
  g_dbus_connection_unregister_object(connection_, registration_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

bool TestWatcher::waitUntilOwned() {
  return spinUntil([this] { return owned_; });
}

void TestWatcher::handleRegister(GVariant* params, GDBusMethodInvocation* invocation) {
  const char* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  registrations_.push_back({service, g_dbus_method_invocation_get_sender(invocation)});
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TestWatcher::property(const char* name) const {
  if (g_str_equal(name, "RegisteredStatusNotifierItems")) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& r : registrations_) g_variant_builder_add(&list, "s", r.service.c_str());
    return g_variant_builder_end(&list);
  }
  if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

}  // namespace redar::testing
