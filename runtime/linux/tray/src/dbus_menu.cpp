/*
 * Serves a flat, fixed list of menu entries over D-Bus. GDBus calls the two static callbacks with
 * the menu as user data; handleCall() picks a handler, which answers the invocation. Item 0 is the
 * root and entry n of the list, counted from zero, has id n + 1, so handlers check exists() before
 * properties() or event() index the list. Clicks are gathered as copied entry ids, the reply is
 * sent, and only then does activate() run the callback, which may destroy the menu. Calls arrive
 * between exportOn() and unexport().
 */
#include "dbus_menu.hpp"

#include <redar/glib/owned.hpp>

#include <utility>

namespace redar::tray {
namespace {

// Must equal the interface name in the XML below, because interfaceInfo() looks the parsed
// interface up by this string and gets null when they differ.
constexpr const char* kInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before the vtable sees them, so the
// handlers unpack their arguments without testing types. A change to a signature here needs the
// same change in the handler's format strings.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>
)XML";

// The menu never changes, so its layout has one revision.
constexpr guint32 kRevision = 1;

// The XML is parsed once, on the first call, and the node is kept for the life of the process. The
// returned pointer belongs to that node, so callers must not unref it.
GDBusInterfaceInfo* interfaceInfo() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, kInterface);
}

// DBusMenu labels treat "_" as a mnemonic marker; a literal underscore is written twice.
std::string escapeLabel(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    // "save_as" goes out as "save__as". Working byte by byte is fine for UTF-8, since the
    // underscore byte never occurs inside a multi-byte character.
    if (c == '_') out += '_';
  }
  return out;
}

// Tells whether a caller's property filter lets `name` through. A null or empty filter means every
// property; getProperty() relies on the null case.
bool wanted(GVariant* names, const char* name) {
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  const char* candidate = nullptr;
  g_variant_iter_init(&iter, names);
  // "&s" borrows the string from `names`, so nothing has to be freed when the loop returns early.
  while (g_variant_iter_next(&iter, "&s", &candidate)) {
    if (g_str_equal(candidate, name)) return true;
  }
  return false;
}

// Answers the call, which uses up the invocation: a handler must return right after this and not
// reply a second time.
void returnUnknownId(GDBusMethodInvocation* invocation, int32_t id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item with id %d",
                                        id);
}

// `data` is the `this` pointer given at registration, so the menu must stay at the same address
// while it is exported.
void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                  GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<DbusMenu*>(data)->handleCall(method, params, invocation);
}

// GDBus expects a null result to come with an error set, so an unknown name is turned into one
// here.
GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                        gpointer data) {
  GVariant* value = static_cast<DbusMenu*>(data)->property(name);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

// There is no property setter, as all the properties in the XML are read-only.
const GDBusInterfaceVTable kVTable = {onMethodCall, onGetProperty, nullptr, {}};

}  // namespace

// Only stores its arguments; nothing is served until exportOn() is called. The order of `entries`
// fixes the item ids for the life of the menu.
DbusMenu::DbusMenu(std::vector<MenuEntry> entries, std::function<void(const std::string&)> onActivated)
    : entries_(std::move(entries)), onActivated_(std::move(onActivated)) {}

// The registration holds a raw pointer to this object, so it has to end before the members go.
DbusMenu::~DbusMenu() {
  unexport();
}

// On failure GDBus returns 0 and fills `error`, and connection_ is left alone. There is room for
// one registration id, so call unexport() before exporting again.
bool DbusMenu::exportOn(GDBusConnection* connection, const char* path, GError** error) {
  registration_ = g_dbus_connection_register_object(connection, path, interfaceInfo(), &kVTable, this, nullptr, error);
  if (registration_ == 0) return false;
  connection_ = glib::refObject(connection);
  return true;
}

// May be called repeatedly or without an export: a zero id skips the unregistering. The connection
// is dropped last because unregistering needs it.
void DbusMenu::unexport() {
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  registration_ = 0;
  connection_.reset();
}

// With three entries, ids 0 to 3 exist, 0 being the root; 4 and negative ids do not.
bool DbusMenu::exists(int32_t id) const {
  return id >= 0 && static_cast<size_t>(id) <= entries_.size();
}

// Builds the property dictionary of one item, limited to `names`. The id must have passed
// exists(), as it indexes the list directly. The result is a floating reference, which the
// "@a{sv}" formats of the callers take over.
GVariant* DbusMenu::properties(int32_t id, GVariant* names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  // The root has no entry behind it; its one property tells the host that it has children to show.
  if (id == 0) {
    if (wanted(names, "children-display")) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
  } else {
    const MenuEntry& entry = entries_[static_cast<size_t>(id) - 1];
    if (wanted(names, "label")) {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(escapeLabel(entry.label).c_str()));
    }
    if (wanted(names, "enabled")) {
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
    }
    if (wanted(names, "visible")) {
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
  }
  return g_variant_builder_end(&props);
}

// Builds an item as id, properties and children. Only the root has children, so the recursion is
// one level deep.
GVariant* DbusMenu::layoutNode(int32_t id, int32_t depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 stops at the item itself. Depth 1 adds the entries, each built with depth 0; a
  // negative depth such as -1 is not 0 either, so it also gives the full menu.
  if (id == 0 && depth != 0) {
    for (size_t i = 1; i <= entries_.size(); ++i) {
      GVariant* child = layoutNode(static_cast<int32_t>(i), depth - 1, names);
      g_variant_builder_add(&children, "v", child);
    }
  }
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

// Maps an event to the id of the entry it activates, or null for the root, a disabled entry or an
// event other than "clicked". The pointer leads into entries_, so callers copy the string before
// activate() can destroy the menu.
const std::string* DbusMenu::event(int32_t id, const char* eventId) const {
  if (id == 0 || !g_str_equal(eventId, "clicked")) return nullptr;
  const MenuEntry& entry = entries_[static_cast<size_t>(id) - 1];
  return entry.enabled ? &entry.id : nullptr;
}

void DbusMenu::activate(const std::vector<std::string>& ids) const {
  // A copy: the handler may destroy the item, and this menu with it.
  auto handler = onActivated_;
  // Calling an empty std::function would throw, so a menu without a handler ignores clicks.
  if (!handler) return;
  // The loop uses only the copied handler and the caller's own vector, no members, so it can
  // finish even if the first call destroys this menu.
  for (const std::string& id : ids) handler(id);
}

// The interface's methods, each a handler of its own; a method not listed is answered UnknownMethod.
void DbusMenu::handleCall(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
  using Handler = void (DbusMenu::*)(GVariant*, GDBusMethodInvocation*);
  // A new method needs a row here and a declaration in the XML, since GDBus turns away methods the
  // XML lacks.
  static constexpr struct {
    const char* name;
    Handler handle;
  } kMethods[] = {
      {"GetLayout", &DbusMenu::getLayout},
      {"GetGroupProperties", &DbusMenu::getGroupProperties},
      {"GetProperty", &DbusMenu::getProperty},
      {"Event", &DbusMenu::onEvent},
      {"EventGroup", &DbusMenu::onEventGroup},
      {"AboutToShow", &DbusMenu::aboutToShow},
      {"AboutToShowGroup", &DbusMenu::aboutToShowGroup},
  };
  for (const auto& m : kMethods) {
    if (g_str_equal(method, m.name)) return (this->*m.handle)(params, invocation);
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

void DbusMenu::getLayout(GVariant* params, GDBusMethodInvocation* invocation) {
  int32_t parent = 0;
  int32_t depth = 0;
  g_variant_get_child(params, 0, "i", &parent);
  g_variant_get_child(params, 1, "i", &depth);
  const glib::VariantPtr names(g_variant_get_child_value(params, 2));
  // Checked before layoutNode(), which would index the list with the id.
  if (!exists(parent)) return returnUnknownId(invocation, parent);
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(u@(ia{sv}av))", kRevision, layoutNode(parent, depth, names.get())));
}

// No ids asked for: every item, the root first. Unknown ids are left out.
void DbusMenu::getGroupProperties(GVariant* params, GDBusMethodInvocation* invocation) {
  const glib::VariantPtr ids(g_variant_get_child_value(params, 0));
  const glib::VariantPtr names(g_variant_get_child_value(params, 1));
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
  // The count picks one of the two loops: the first runs only when it is 0, the second only when
  // it is not. With two entries and no ids given, the answer holds items 0, 1 and 2.
  const size_t count = g_variant_n_children(ids.get());
  for (size_t i = 0; count == 0 && i <= entries_.size(); ++i) {
    const auto id = static_cast<int32_t>(i);
    g_variant_builder_add(&out, "(i@a{sv})", id, properties(id, names.get()));
  }
  for (size_t i = 0; i < count; ++i) {
    int32_t id = 0;
    g_variant_get_child(ids.get(), i, "i", &id);
    if (exists(id)) g_variant_builder_add(&out, "(i@a{sv})", id, properties(id, names.get()));
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
}

void DbusMenu::getProperty(GVariant* params, GDBusMethodInvocation* invocation) {
  int32_t id = 0;
  const char* name = nullptr;
  g_variant_get(params, "(i&s)", &id, &name);
  // Builds all the properties of the item and looks the name up in them, so an unknown id, an
  // unknown name and a label asked of the root all end in the same error.
  const glib::VariantPtr props = exists(id) ? glib::takeVariant(properties(id, nullptr)) : nullptr;
  const glib::VariantPtr value(props ? g_variant_lookup_value(props.get(), name, nullptr) : nullptr);
  if (value == nullptr) {
    return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                 "no property %s on menu item %d", name, id);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
}

void DbusMenu::onEvent(GVariant* params, GDBusMethodInvocation* invocation) {
  int32_t id = 0;
  const char* eventId = nullptr;
  g_variant_get(params, "(i&svu)", &id, &eventId, nullptr, nullptr);
  if (!exists(id)) return returnUnknownId(invocation, id);
  // Holds at most one id. It is copied, and eventId read, before the reply, because eventId points
  // into `params`, which the invocation keeps alive.
  std::vector<std::string> activated;
  if (const std::string* entry = event(id, eventId)) activated.push_back(*entry);
  // Reply first: the handler may quit the application or destroy this menu.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  activate(activated);
}

// The known ids' events apply in order; the unknown ids come back in the answer.
void DbusMenu::onEventGroup(GVariant* params, GDBusMethodInvocation* invocation) {
  const glib::VariantPtr events(g_variant_get_child_value(params, 0));
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  std::vector<std::string> activated;
  const size_t count = g_variant_n_children(events.get());
  for (size_t i = 0; i < count; ++i) {
    int32_t id = 0;
    const char* eventId = nullptr;
    g_variant_get_child(events.get(), i, "(i&svu)", &id, &eventId, nullptr, nullptr);
    // With two entries, clicks on 1, 9 and 2 answer with 9 and then activate entries 1 and 2. A
    // known id whose event activates nothing is not an error.
    if (!exists(id)) {
      g_variant_builder_add(&errors, "i", id);
    } else if (const std::string* entry = event(id, eventId)) {
      activated.push_back(*entry);
    }
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  activate(activated);
}

// The menu never changes: no item needs an update before it is shown.
void DbusMenu::aboutToShow(GVariant* params, GDBusMethodInvocation* invocation) {
  int32_t id = 0;
  g_variant_get(params, "(i)", &id);
  if (!exists(id)) return returnUnknownId(invocation, id);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

// `updates` stays empty because the menu is fixed. Asked about 0, 2 and 7 with two entries, the
// answer is no updates and 7 as the error.
void DbusMenu::aboutToShowGroup(GVariant* params, GDBusMethodInvocation* invocation) {
  const glib::VariantPtr ids(g_variant_get_child_value(params, 0));
  GVariantBuilder updates;
  GVariantBuilder errors;
  g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  const size_t count = g_variant_n_children(ids.get());
  for (size_t i = 0; i < count; ++i) {
    int32_t id = 0;
    g_variant_get_child(ids.get(), i, "i", &id);
    if (!exists(id)) g_variant_builder_add(&errors, "i", id);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
}

// Returns a new value on each call, or null for an unknown name, which onGetProperty() reports as
// an error.
GVariant* DbusMenu::property(const char* name) const {
  if (g_str_equal(name, "Version")) return g_variant_new_uint32(3);
  if (g_str_equal(name, "TextDirection")) return g_variant_new_string("ltr");
  if (g_str_equal(name, "Status")) return g_variant_new_string("normal");
  if (g_str_equal(name, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace redar::tray
