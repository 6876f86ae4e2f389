/*
 * Serves the sync state and its methods as one object on the session bus, with names built from
 * the build's identifier. The constructor exports the object before it asks for the name, and from
 * then on GDBus drives the static callbacks with the SyncBus pointer as their data. Method calls
 * pass through to the functions in SyncMethods, while property reads and change signals both take
 * their values from value_of. An object_ of 0 marks an object that is not exported, which silences
 * signals but leaves the stored properties current.
 */
#include "redar/sync/bus/sync_bus.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace redar::sync::bus {

namespace {

// update walks this list to find changes. Each name needs a branch in value_of and a property in
// the introspection XML, since update uses the values without a null check.
constexpr const char* kProperties[] = {"State", "Message", "Folder", "Enabled", "LastPass", "Conflicts"};

// The types declared here must match the variants value_of makes, for example 'x' with the int64
// of LastPass, and the argument order must match the indexes on_method reads.
std::string introspection() {
  return "<node><interface name='" + interface_name() +
         "'>"
         "<property name='State' type='s' access='read'/>"
         "<property name='Message' type='s' access='read'/>"
         "<property name='Folder' type='s' access='read'/>"
         "<property name='Enabled' type='b' access='read'/>"
         "<property name='LastPass' type='x' access='read'/>"
         "<property name='Conflicts' type='u' access='read'/>"
         "<method name='SyncNow'/>"
         "<method name='SetSession'><arg name='service' type='s' direction='in'/>"
         "<arg name='email' type='s' direction='in'/><arg name='token' type='s' direction='in'/></method>"
         "<method name='EndSession'/>"
         "<method name='SetFolder'><arg name='path' type='s' direction='in'/></method>"
         "<method name='SetEnabled'><arg name='enabled' type='b' direction='in'/></method>"
         "<method name='AllowMassRemoval'/>"
         "</interface></node>";
}

std::string string_arg(GVariant* parameters, gsize index) {
  const char* text = nullptr;
  // "&s" borrows the pointer from parameters, so nothing is freed here; the returned string is a
  // copy that may outlive the message.
  g_variant_get_child(parameters, index, "&s", &text);
  return text;
}

// A new floating value of the property, nullptr for an unknown one.
GVariant* value_of(const SyncProperties& p, const std::string& property) {
  if (property == "State") return g_variant_new_string(p.state.c_str());
  if (property == "Message") return g_variant_new_string(p.message.c_str());
  if (property == "Folder") return g_variant_new_string(p.folder.c_str());
  if (property == "Enabled") return g_variant_new_boolean(p.enabled);
  if (property == "LastPass") return g_variant_new_int64(p.last_pass);
  if (property == "Conflicts") return g_variant_new_uint32(p.conflicts);
  return nullptr;
}

}  // namespace

std::string bus_name() {
  return std::string(REDAR_IDENTIFIER) + ".Sync";
}

// Object paths allow no dots, so each becomes a slash: an identifier "org.example.App" gives
// "/org/example/App/Sync".
std::string object_path() {
  std::string path = "/" + std::string(REDAR_IDENTIFIER) + "/Sync";
  std::replace(path.begin(), path.end(), '.', '/');
  return path;
}

std::string interface_name() {
  return std::string(REDAR_IDENTIFIER) + ".Sync1";
}

SyncBus::SyncBus(GDBusConnection* connection, SyncMethods methods, SyncProperties initial)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      methods_(std::move(methods)),
      properties_(std::move(initial)) {
  node_ = g_dbus_node_info_new_for_xml(introspection().c_str(), nullptr);
  // The null entry is the property setter, not needed as every property is read-only.
  static const GDBusInterfaceVTable vtable{on_method, on_get, nullptr, {}};
  object_ = g_dbus_connection_register_object(connection_, object_path().c_str(), node_->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
  // Asked for last, so a client that sees the name appear finds the object already there. Without
  // queueing, a name already taken is reported through on_name_lost instead of being waited for.
  owner_ = g_bus_own_name_on_connection(
      connection_, bus_name().c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer self) { static_cast<SyncBus*>(self)->named_ = true; }, on_name_lost,
      this, nullptr);
}

// The callbacks hold a bare pointer to this object, so the name and the registration go before the
// members do. The flush blocks until messages still queued are written, and the connection's
// reference is dropped last.
SyncBus::~SyncBus() {
  if (owner_) g_bus_unown_name(owner_);
  if (object_) g_dbus_connection_unregister_object(connection_, object_);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_dbus_node_info_unref(node_);
  g_object_unref(connection_);
}

void SyncBus::on_name_lost(GDBusConnection*, const char* name, gpointer data) {
  auto* self = static_cast<SyncBus*>(data);
  // named_ stays true once the name was acquired, so a later loss keeps the object exported.
  if (self->named_ || self->object_ == 0) return;  // lost with the bus itself, or told already
  std::fprintf(stderr, "redar-sync: %s is owned by another redar-sync; syncing without it\n", name);
  g_dbus_connection_unregister_object(self->connection_, self->object_);
  self->object_ = 0;
}

GVariant* SyncBus::on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer self) {
  return value_of(static_cast<SyncBus*>(self)->properties_, property);
}

void SyncBus::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SyncBus*>(data);
  const std::string name = method;
  const auto& m = self->methods_;
  try {
    if (name == "SyncNow") m.sync_now();
    if (name == "SetSession")
      m.set_session(string_arg(parameters, 0), string_arg(parameters, 1), string_arg(parameters, 2));
    if (name == "EndSession") m.end_session();
    if (name == "SetFolder") m.set_folder(string_arg(parameters, 0));
    if (name == "SetEnabled") {
      gboolean enabled = FALSE;
      g_variant_get(parameters, "(b)", &enabled);
      m.set_enabled(enabled != FALSE);
    }
    if (name == "AllowMassRemoval") m.allow_mass_removal();
    // Null stands for an empty reply, as no method declares an out argument. A method that throws
    // skips this line, so each invocation is answered once.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } catch (const MethodRefused& e) {
    // A kind of "Held" becomes "<id>.Sync1.Error.Held". This handler has to come before the
    // general one, which would also catch MethodRefused.
    const std::string error = interface_name() + ".Error." + e.kind();
    g_dbus_method_invocation_return_dbus_error(invocation, error.c_str(), e.what());
  } catch (const std::exception& e) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", e.what());
  }
}

void SyncBus::update(const SyncProperties& next) {
  // The old values are copied before the assignment, since the comparison below needs both. The
  // new ones are stored even when no object is exported, so properties() stays right.
  const SyncProperties before = properties_;
  properties_ = next;
  if (object_ == 0 || before == next) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  for (const char* property : kProperties) {
    GVariant* now = value_of(next, property);
    GVariant* was = value_of(before, property);
    // Both values start out floating. The builder takes over now when it is added; an unchanged
    // now, and was in either case, must be sunk and released here. If only state went from "idle"
    // to "syncing", the array holds just State.
    if (g_variant_equal(now, was))
      g_variant_unref(g_variant_ref_sink(now));
    else
      g_variant_builder_add(&changed, "{sv}", property, now);
    g_variant_unref(g_variant_ref_sink(was));
  }
  // The null destination broadcasts the signal. The last null is an empty list of invalidated
  // properties, as changed ones are sent with their values.
  g_dbus_connection_emit_signal(connection_, nullptr, object_path().c_str(), "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", interface_name().c_str(), &changed, nullptr), nullptr);
}

void notify(GDBusConnection* connection, const std::string& summary, const std::string& body) {
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // With no callback given, the reply and any error are dropped, so the caller never learns
  // whether the notification was shown.
  g_dbus_connection_call(
      connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Nuvora Redar", 0u, "", summary.c_str(), body.c_str(), &actions, &hints, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace redar::sync::bus
