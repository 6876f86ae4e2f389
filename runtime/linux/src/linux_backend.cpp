// Event loop, default application keys and URL opening on GTK 3 (status items: status_items.cpp).
#include "redar/runtime/linux_backend.hpp"

#include <memory>

#include "gtk_backend.hpp"
#include "native_window.hpp"

namespace redar::rt::gtk {
namespace {

struct Task {
  std::function<void()> run;
};

// Takes ownership of the Task that postToLoop allocated, so it is freed once it has run;
// G_SOURCE_REMOVE keeps GLib from calling again with the freed pointer.
gboolean runTask(gpointer data) {
  std::unique_ptr<Task>(static_cast<Task*>(data))->run();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<Backend> makeLinuxBackend() {
  return std::make_unique<LinuxBackend>();
}

std::unique_ptr<Backend> makeLinuxBackendForTests(LinuxBackendTestHooks hooks) {
  return std::make_unique<LinuxBackend>(std::move(hooks));
}

LinuxBackend::LinuxBackend(LinuxBackendTestHooks hooks) : options_(std::move(hooks)) {}

// Destroying a window calls back into windowDestroyedIn, which uses windows_ and events_, so this
// happens while the members still exist.
LinuxBackend::~LinuxBackend() {
  destroyAllWindows();
}

// Only the address of `events` is kept, so it must outlive the backend's use of it.
Result<void> LinuxBackend::createEventLoop(BackendEvents& events) {
  events_ = &events;
  // Unlike gtk_init, this returns FALSE without a display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open a display: no graphical session is available to show the window");
  }
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  terminationSignals_ = std::make_unique<TerminationSignals>([this] { events_->quitRequested(); });
  acceptingTasks_ = true;
  return {};
}

// GNOME draws no menu bar; the default menu's actions are the usual keys of every window.
Result<void> LinuxBackend::installDefaultMenu(const PackageDescription& package) {
  g_set_application_name(package.name.c_str());
  // createWindow attaches this group only if it exists by then, so windows created earlier would
  // lack the keys.
  accelerators_.reset(gtk_accel_group_new());
  const auto connect = [this](guint key, GdkModifierType modifiers, GCallback callback) {
    gtk_accel_group_connect(accelerators_.get(), key, modifiers, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(callback, this, nullptr));
  };
  connect(GDK_KEY_q, GDK_CONTROL_MASK, G_CALLBACK(onQuitKey));
  connect(GDK_KEY_w, GDK_CONTROL_MASK, G_CALLBACK(onCloseKey));
  connect(GDK_KEY_F11, static_cast<GdkModifierType>(0), G_CALLBACK(onFullscreenKey));
  return {};
}

gboolean LinuxBackend::onQuitKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  static_cast<LinuxBackend*>(self)->events_->quitRequested();
  return TRUE;
}

gboolean LinuxBackend::onCloseKey(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
  // `window` is the one that received the key, so Ctrl+W leaves the others open.
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

gboolean LinuxBackend::onFullscreenKey(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer self) {
  static_cast<LinuxBackend*>(self)->toggleFullscreen(GTK_WINDOW(window));
  return TRUE;
}

// `launched` is queued, not called directly: a quitLoop from inside it then stops a loop that is
// already running, whereas a quit before g_main_loop_run would be lost.
int LinuxBackend::runLoop(std::function<void()> launched) {
  (void)postToLoop(std::move(launched));
  g_main_loop_run(loop_.get());
  acceptingTasks_ = false;
  return exitStatus_;
}

void LinuxBackend::quitLoop(std::optional<int> status) {
  // The status becomes runLoop's return value: quitLoop(3) gives 3, an empty one gives 0, and the
  // last call wins.
  exitStatus_ = status.value_or(0);
  if (loop_ != nullptr) g_main_loop_quit(loop_.get());
}

Result<void> LinuxBackend::postToLoop(std::function<void()> task) {
  if (!acceptingTasks_) return fail("the event loop no longer takes work");
  // Default priority puts tasks ahead of GTK's redraws, and they run in the order posted.
  g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task{std::move(task)}, nullptr);
  return {};
}

Result<void> LinuxBackend::openUri(std::string_view uri) {
  glib::ErrorPtr error;
  // A string_view need not end in a null byte, hence the copy.
  if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, glib::out(error))) {
    return fail(std::string("cannot open the address: ") + (error != nullptr ? error->message : "no handler"));
  }
  return {};
}

}  // namespace redar::rt::gtk
