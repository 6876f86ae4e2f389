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

// A host registration is acknowledged without being recorded; property() reports a host as present
// regardless.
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

TestWatcher::TestWatcher()
    : served_(std::make_unique<ServedObject>("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml, &kVTable,
                                             this)) {}

// Defaulted here, not in the header, because unique_ptr needs the complete ServedObject to delete
// it.
TestWatcher::~TestWatcher() = default;

bool TestWatcher::waitUntilOwned() {
  return served_->waitUntilOwned();
}

void TestWatcher::handleRegister(GVariant* params, GDBusMethodInvocation* invocation) {
  // "&s" borrows the string from params; the Registration stores its own copy, so it outlives the
  // call.
  const char* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  registrations_.push_back({service, g_dbus_method_invocation_get_sender(invocation)});
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Services are listed in order of registration, repeats included. A name matched by neither test,
// such as ProtocolVersion, yields int32 0.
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
