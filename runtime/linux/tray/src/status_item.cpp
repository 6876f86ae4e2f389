/*
 * Exports one tray icon and its optional menu on a private session bus connection and offers it to
 * the desktop's status notifier watcher. create() checks the spec, builds an Impl and calls
 * connect(), which exports the objects before it asks for the bus name and watches for the
 * watcher. Those two answers arrive later from the main loop, in either order, and the second one
 * triggers the registration. Tray hosts then read properties and call click methods, which become
 * Down and Up callbacks. GLib holds raw pointers to the Impl, so its destructor cancels and
 * unregisters everything before the memory goes.
 */
#include <redar/tray/status_item.hpp>

#include "dbus_menu.hpp"

#include <redar/glib/owned.hpp>

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <utility>

namespace redar::tray {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The Menu property of an item without a menu; the common hosts recognise this path.
constexpr const char* kNoMenuPath = "/NO_DBUSMENU";

// GDBus checks incoming calls against this description before the handlers run: a method not
// listed, or one with other argument types, is refused without reaching onItemMethodCall(). A new
// property needs both a line here and a branch in Impl::property().
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Activate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Scroll"><arg type="i" name="delta" direction="in"/><arg type="s" name="orientation" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s" name="status"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>
)XML";

// The node is parsed once, on first use, and kept for the life of the process. The returned
// interface belongs to that node, so callers must not free it.
GDBusInterfaceInfo* itemInterfaceInfo() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, kItemInterface);
}

// Gives an array of zero or one images; nullopt yields an empty array that still has the right
// type. The format "@ay" puts the byte array in as it is, and the builder takes over its floating
// reference.
GVariant* pixmaps(const std::optional<Pixmap>& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon->argb32.data(), icon->argb32.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", icon->width, icon->height, bytes);
  }
  return g_variant_builder_end(&list);
}

// Returns the first problem found, or an empty string when the spec is usable. Duplicate menu ids
// are refused because an activation is reported by that id alone.
std::string validate(const ItemSpec& spec) {
  if (spec.id.empty()) return "status item id is empty";
  if (spec.icon) {
    const Pixmap& p = *spec.icon;
    // The signs are tested first, since a negative size cast to size_t would become huge. The
    // product is formed in size_t, so a 4x4 image needs exactly 64 bytes.
    if (p.width <= 0 || p.height <= 0 ||
        p.argb32.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4) {
      return "status item pixmap size does not match its bytes";
    }
  }
  std::set<std::string> ids;
  for (const MenuEntry& entry : spec.menu) {
    if (entry.id.empty()) return "menu entry id is empty";
    if (!ids.insert(entry.id).second) return "duplicate menu entry id: " + entry.id;
  }
  return {};
}

// Process id plus a counter keeps names apart between processes and between items: process 4242
// gets names ending in -4242-1, then -4242-2. The counter is atomic, so items made on different
// threads also differ.
std::string nextBusName() {
  static std::atomic<unsigned> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

// Its address is handed to GLib as callback data, so an Impl must stay where it was allocated. A
// null connection means unconnected, and a null menu means the spec had no entries. The
// cancellable works once: after disconnect() an Impl cannot be connected again.
struct StatusItem::Impl {
  ItemSpec spec;
  Callbacks callbacks;
  std::string busName;
  std::unique_ptr<DbusMenu> menu;

  glib::ObjectPtr<GDBusConnection> connection;
  glib::ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint itemRegistration = 0;
  guint ownId = 0;
  guint watchId = 0;

  bool nameOwned = false;
  bool watcherPresent = false;
  bool registered = false;
  // Counts watcher appearances, so that a reply meant for a watcher that has since gone is
  // not taken for the current one's.
  unsigned watcherGeneration = 0;

  ~Impl();
  bool connect(std::string* reason);
  void disconnect();
  void registerWithWatcher();
  void click(Button button, int x, int y);
  GVariant* property(const char* name) const;
};

namespace {

// Belongs to one pending call: allocated by registerWithWatcher() and freed by onRegisterReply(),
// which GLib runs even for a cancelled call.
struct RegisterRequest {
  StatusItem::Impl* impl;
  unsigned generation;
};

void onRegisterReply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<RegisterRequest> request(static_cast<RegisterRequest*>(data));
  glib::ErrorPtr error;
  const glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
  // Check this before touching request->impl: after a cancel that pointer may already dangle.
  const bool cancelled = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (!cancelled) {
    // Not cancelled: the item still exists (its destructor cancels every pending call).
    StatusItem::Impl* impl = request->impl;
    // If a watcher appears, vanishes and another appears, the generation goes up by three, so a
    // late reply to the first one's request no longer matches and is dropped.
    if (request->generation == impl->watcherGeneration && impl->watcherPresent) {
      impl->registered = reply != nullptr;
    }
  }
}

void onNameAcquired(GDBusConnection*, const char*, gpointer data) {
  auto* impl = static_cast<StatusItem::Impl*>(data);
  impl->nameOwned = true;
  impl->registerWithWatcher();
}

// With DO_NOT_QUEUE this also runs when the name was taken from the start, and the item then never
// registers.
void onNameLost(GDBusConnection*, const char*, gpointer data) {
  auto* impl = static_cast<StatusItem::Impl*>(data);
  impl->nameOwned = false;
  impl->registered = false;
}

void onWatcherAppeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* impl = static_cast<StatusItem::Impl*>(data);
  impl->watcherPresent = true;
  ++impl->watcherGeneration;
  impl->registerWithWatcher();
}

// GDBus also calls this at the start when no watcher is running, so the generation can rise before
// any watcher has appeared.
void onWatcherVanished(GDBusConnection*, const char*, gpointer data) {
  auto* impl = static_cast<StatusItem::Impl*>(data);
  impl->watcherPresent = false;
  impl->registered = false;
  ++impl->watcherGeneration;
}

// Scroll matches no button: it gets its empty reply and nothing else happens. Nothing may use impl
// after click(), because the callback may have destroyed it.
void onItemMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<StatusItem::Impl*>(data);
  int32_t x = 0;
  int32_t y = 0;
  std::optional<Button> button;
  if (g_str_equal(method, "Activate")) {
    button = Button::Left;
  } else if (g_str_equal(method, "ContextMenu")) {
    button = Button::Right;
  } else if (g_str_equal(method, "SecondaryActivate")) {
    button = Button::Middle;
  }
  if (button) g_variant_get(params, "(ii)", &x, &y);
  // Reply before the callback runs: it may end the application or destroy this item.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (button) impl->click(*button, x, y);
}

GVariant* onItemGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                            gpointer data) {
  GVariant* value = static_cast<StatusItem::Impl*>(data)->property(name);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

const GDBusInterfaceVTable kItemVTable = {onItemMethodCall, onItemGetProperty, nullptr, {}};

}  // namespace

StatusItem::Impl::~Impl() {
  disconnect();
}

// Also undoes a half-finished connect(), so each step tolerates what was never set up, and a
// second call, such as the destructor's after a failed connect(), finds nothing left to undo.
// Cancelling comes first so that pending registration replies see the cancel.
void StatusItem::Impl::disconnect() {
  g_cancellable_cancel(cancellable.get());
  if (watchId != 0) g_bus_unwatch_name(watchId);
  if (ownId != 0) g_bus_unown_name(ownId);
  watchId = ownId = 0;
  if (menu) menu->unexport();
  if (connection != nullptr) {
    if (itemRegistration != 0) {
      g_dbus_connection_unregister_object(connection.get(), itemRegistration);
    }
    // Closing the item's own connection drops its name, which tells the watcher it is gone.
    g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
    // The close above runs asynchronously and does not block; GLib keeps its own reference until
    // it is done.
    connection.reset();
  }
  itemRegistration = 0;
  nameOwned = watcherPresent = registered = false;
}

// Needs a non-null reason. True means only that the objects are exported and the name was
// requested; nameOwned and registered change later, when the main loop runs.
bool StatusItem::Impl::connect(std::string* reason) {
  glib::ErrorPtr error;
  const glib::CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, glib::out(error)));
  if (address != nullptr) {
    // A connection of its own: the item's object path and name are then its alone, and
    // closing it removes the item from the tray at once.
    connection.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, glib::out(error)));
  }
  if (connection == nullptr) {
    *reason = error ? error->message : "no session bus";
    return false;
  }
  // With exit-on-close on, GLib would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  itemRegistration = g_dbus_connection_register_object(connection.get(), StatusItem::kItemPath, itemInterfaceInfo(),
                                                       &kItemVTable, this, nullptr, glib::out(error));
  // The menu is tried only once the item itself is registered, so error describes the first
  // failure.
  if (itemRegistration == 0 || (menu && !menu->exportOn(connection.get(), StatusItem::kMenuPath, glib::out(error)))) {
    *reason = error ? error->message : "cannot export the status item";
    disconnect();
    return false;
  }
  // The name is requested after both exports, so whoever sees it appear finds the objects already
  // there.
  ownId = g_bus_own_name_on_connection(connection.get(), busName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                       onNameAcquired, onNameLost, this, nullptr);
  watchId = g_bus_watch_name_on_connection(connection.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           onWatcherAppeared, onWatcherVanished, this, nullptr);
  return true;
}

// Called from both events, this does nothing until the name is owned and a watcher is present.
// NO_AUTO_START keeps the call from launching a watcher, and -1 means the default timeout.
void StatusItem::Impl::registerWithWatcher() {
  if (!nameOwned || !watcherPresent) return;
  g_dbus_connection_call(connection.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         cancellable.get(), onRegisterReply, new RegisterRequest{this, watcherGeneration});
}

// The bus reports a click as one call, so the press and the release are both made here, at the
// same position.
void StatusItem::Impl::click(Button button, int x, int y) {
  // A copy: the callback may destroy the item, and these callbacks with it.
  auto handler = callbacks.onClick;
  if (!handler) return;
  handler(button, State::Down, x, y);
  handler(button, State::Up, x, y);
}

// Returns a new floating value for GDBus to take, or nullptr for an unknown name, which
// onItemGetProperty() turns into a bus error.
GVariant* StatusItem::Impl::property(const char* name) const {
  const std::string_view n(name);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(spec.id.c_str());
  if (n == "Title") return g_variant_new_string(spec.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(spec.iconName.c_str());
  if (n == "IconPixmap") return pixmaps(spec.icon);
  if (n == "IconThemePath" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(std::nullopt);
  if (n == "ToolTip") {
    // The tooltip text goes in the third field, the title; icon name, image list and description
    // stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), spec.tooltip.c_str(), "");
  }
  // An item without entries answers false even if the spec asks for a menu, in step with
  // kNoMenuPath below.
  if (n == "ItemIsMenu") return g_variant_new_boolean(spec.itemIsMenu && menu != nullptr);
  if (n == "Menu") return g_variant_new_object_path(menu ? StatusItem::kMenuPath : kNoMenuPath);
  return nullptr;
}

StatusItem::StatusItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusItem::~StatusItem() = default;

// Three outcomes: nullptr with an error for an invalid spec, an unconnected item with an error
// when the bus fails, or a connected item with *error untouched. Callers must therefore ask
// connected() and not judge by the pointer alone. error may be null.
std::unique_ptr<StatusItem> StatusItem::create(ItemSpec spec, Callbacks callbacks, std::string* error) {
  if (std::string invalid = validate(spec); !invalid.empty()) {
    if (error) *error = invalid;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->spec = std::move(spec);
  impl->callbacks = std::move(callbacks);
  impl->busName = nextBusName();
  if (!impl->spec.menu.empty()) {
    // The menu gets its own copy of the entries and the callback, so impl->spec stays whole for
    // spec().
    impl->menu = std::make_unique<DbusMenu>(impl->spec.menu, impl->callbacks.onMenuActivated);
  }
  std::string reason;
  // connect() stands first in the condition so that it runs even when the caller passes no error.
  if (!impl->connect(&reason) && error) {
    // Without a session bus no tray can show the item; the application goes on without it.
    *error = reason;
  }
  return std::unique_ptr<StatusItem>(new StatusItem(std::move(impl)));
}

bool StatusItem::connected() const {
  return impl_->connection != nullptr;
}
bool StatusItem::registered() const {
  return impl_->registered;
}
const std::string& StatusItem::busName() const {
  return impl_->busName;
}
const ItemSpec& StatusItem::spec() const {
  return impl_->spec;
}

}  // namespace redar::tray
