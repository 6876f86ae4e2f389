// The host as shipped, started with a test page as its content, with two test-only additions: it
// prints the page's title changes (the page reports through its title) and the window's geometry,
// and once the page reports it ends the run the way the option says.
//   redar-host-probe [--end-by close|ctrl-q|ctrl-w|hide|none] [--snapshot FILE] [--timing 1]
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "context.hpp"
#include "redar/runtime/linux_backend.hpp"
#include "run.hpp"
#include "status_item.hpp"

namespace {

struct Options {
  std::string endBy = "close";
  std::string snapshot;
  bool timing = false;  // print the milliseconds from main to the first load finishing, then end
};

gint64 started = 0;

struct Observed {
  Options options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool ended = false;
};

void end(Observed* observed) {
  const std::string& how = observed->options.endBy;
  if (how == "close") {
    gtk_window_close(observed->window);
  } else if (how == "hide") {
    gtk_widget_hide(GTK_WIDGET(observed->window));  // left for the status-bar item to bring back
  } else if (how == "ctrl-q" || how == "ctrl-w") {
    // A key press delivered to the window as GTK delivers the keyboard's (no window manager gives
    // Xvfb's windows the focus).
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(observed->window));
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(observed->window))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = GDK_CONTROL_MASK;
    event->key.keyval = how == "ctrl-q" ? GDK_KEY_q : GDK_KEY_w;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), event->key.keyval, &keys, &count) &&
        count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

void snapshotDone(GObject* view, GAsyncResult* result, gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface != nullptr) {
    cairo_surface_write_to_png(surface, observed->options.snapshot.c_str());
    cairo_surface_destroy(surface);
    std::printf("SNAPSHOT %s\n", observed->options.snapshot.c_str());
  } else {
    std::printf("SNAPSHOT failed: %s\n", error != nullptr ? error->message : "?");
    g_clear_error(&error);
  }
  std::fflush(stdout);
  end(observed);
}

void finishRun(Observed* observed) {
  if (observed->ended) return;
  observed->ended = true;
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(observed->window, &x, &y);
  gtk_window_get_size(observed->window, &width, &height);
  std::printf("WINDOW %d %d %d %d %s\n", x, y, width, height, gtk_window_get_title(observed->window));
  std::fflush(stdout);
  if (!observed->options.snapshot.empty()) {
    webkit_web_view_get_snapshot(observed->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 snapshotDone, observed);
  } else {
    end(observed);
  }
}

void onTitle(GObject* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title == nullptr) return;
  std::printf("TITLE %s\n", title);
  std::fflush(stdout);
  if (std::string(title).rfind("REPORT ", 0) == 0) finishRun(static_cast<Observed*>(data));
}

// Whether the window is shown and whether it has the keyboard focus, printed on every change.
void onWindowState(GObject* window, GParamSpec*, gpointer) {
  std::printf("STATE visible=%d active=%d\n", gtk_widget_get_visible(GTK_WIDGET(window)) ? 1 : 0,
              gtk_window_is_active(GTK_WINDOW(window)) ? 1 : 0);
  std::fflush(stdout);
}

gboolean settleThenFinish(gpointer data) {
  finishRun(static_cast<Observed*>(data));
  return G_SOURCE_REMOVE;
}

void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // With a snapshot asked for, pages that do not report (the real UI) are captured a moment after
  // they finished loading.
  auto* observed = static_cast<Observed*>(data);
  if (event == WEBKIT_LOAD_FINISHED && observed->options.timing && !observed->ended) {
    observed->ended = true;
    std::printf("LOADED %.1f\n", static_cast<double>(g_get_monotonic_time() - started) / 1000.0);
    std::fflush(stdout);
    end(observed);
  }
  if (event == WEBKIT_LOAD_FINISHED && !observed->options.snapshot.empty()) {
    g_timeout_add(1500, settleThenFinish, data);
  }
}

}  // namespace

int main(int argc, char** argv) {
  started = g_get_monotonic_time();
  static Observed observed;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--end-by") observed.options.endBy = argv[i + 1];
    if (flag == "--snapshot") observed.options.snapshot = argv[i + 1];
    if (flag == "--timing") observed.options.timing = std::string(argv[i + 1]) == "1";
  }
  redar::host::RunParts parts;
  parts.buildContext = redar::host::buildContext;
  parts.setupHook = redar::host::setupStatusItem;
  parts.backend = [] {
    redar::rt::gtk::LinuxBackendOptions options;
    options.windowCreated = [](redar::rt::WindowId, GtkWindow* window, WebKitWebView* view) {
      observed.window = window;
      observed.view = view;
      g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), &observed);
      g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), &observed);
      g_signal_connect(window, "notify::visible", G_CALLBACK(onWindowState), nullptr);
      g_signal_connect(window, "notify::is-active", G_CALLBACK(onWindowState), nullptr);
    };
    return std::make_unique<redar::rt::gtk::LinuxBackend>(options);
  };
  try {
    return redar::host::runWith(std::move(parts));
  } catch (const redar::host::FatalStartupError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 101;
  }
}
