// Baseline for the start-up benchmark: a bare GTK window with a WebKit web view showing a static page.
// Prints the milliseconds from entering main to the page's load finishing, then quits; with --hold it
// stays open after that (the memory benchmark measures it then). With --no-compositing the view paints
// without GPU compositing, as the app's views do: the like-for-like baseline.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

gint64 started = 0;
bool hold = false;

void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("LOADED %.1f\n", static_cast<double>(g_get_monotonic_time() - started) / 1000.0);
  std::fflush(stdout);
  if (!hold) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  started = g_get_monotonic_time();
  bool compositing = true;
  for (int i = 1; i < argc; ++i) {
    hold = hold || g_strcmp0(argv[i], "--hold") == 0;
    compositing = compositing && g_strcmp0(argv[i], "--no-compositing") != 0;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 620);
  GtkWidget* view = webkit_web_view_new();
  if (!compositing) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>t</title><p>static page</p>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
