// A notification server for tests: owns org.freedesktop.Notifications on the session bus, announces
// no capabilities, and appends each notification it receives to a file as one line,
// "<summary>|<body>". Prints READY once it owns the name; ends on SIGTERM or SIGINT.
//   redar-test-notification-recorder FILE
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
// GDBus checks incoming calls against this description before onMethod sees them. The order of the
// arguments of Notify therefore fixes the indexes used there: the fourth and fifth are the summary
// and the body.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
</interface></node>)";

// Lives on main's stack and is handed to the callbacks as their user data, so it must outlast the
// main loop.
struct Recorder {
  std::string file;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint32 nextId = 1;
};

// Answers each call exactly once; returning the value also gives up the invocation, which must not
// be used afterwards.
void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer data) {
  auto* recorder = static_cast<Recorder*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    // An empty array has no element type to infer, so "@as" states it; the comma makes a tuple of
    // one, the form a reply needs.
    g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as [],)"));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "test", "1", "1.2"));
  } else {
    const char* summary = nullptr;
    const char* body = nullptr;
    // "&s" lends pointers into `parameters`, so there is nothing to free, but they must be used
    // before the invocation is answered.
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    // Opened and closed for each notification, so the line has left this process's buffer before
    // the sender gets its reply.
    if (FILE* out = std::fopen(recorder->file.c_str(), "a")) {
      std::fprintf(out, "%s|%s\n", summary, body);
      std::fclose(out);
    }
    // The first notification gets 1, the next 2, and so on.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", recorder->nextId++));
  }
}

// GDBus calls this once connected but before it asks for the name, so the object is already in
// place when clients see the name owned.
void onBus(GDBusConnection* connection, const char*, gpointer data) {
  auto* recorder = static_cast<Recorder*>(data);
  static const GDBusInterfaceVTable vtable{onMethod, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", recorder->node->interfaces[0],
                                    &vtable, recorder, nullptr, nullptr);
}

void onNameAcquired(GDBusConnection*, const char*, gpointer) {
  std::printf("READY\n");
  // Standard output to a pipe is buffered in blocks; without the flush a test waiting for READY
  // would not see it.
  std::fflush(stdout);
}

// Also called when the name could not be had in the first place, or when there is no connection to
// the bus.
void onNameLost(GDBusConnection*, const char*, gpointer data) {
  std::fprintf(stderr, "cannot own %s on the session bus\n", kName);
  g_main_loop_quit(static_cast<Recorder*>(data)->loop);
}

// Run by the main loop rather than inside a signal handler, so calling GLib here is allowed.
gboolean onSignal(gpointer data) {
  g_main_loop_quit(static_cast<Recorder*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  Recorder recorder;
  recorder.file = argv[1];
  recorder.loop = g_main_loop_new(nullptr, FALSE);
  recorder.node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_unix_signal_add(SIGTERM, onSignal, &recorder);
  g_unix_signal_add(SIGINT, onSignal, &recorder);
  // Without queueing, a name already taken is reported at once through onNameLost instead of
  // leaving the process waiting for its turn.
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onBus,
                                     onNameAcquired, onNameLost, &recorder, nullptr);
  g_main_loop_run(recorder.loop);
  g_bus_unown_name(owner);
  g_dbus_node_info_unref(recorder.node);
  g_main_loop_unref(recorder.loop);
  return 0;
}
