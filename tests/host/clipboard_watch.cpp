// Reads the display's CLIPBOARD selection from a process of its own, as another application would,
// and prints every new text it holds ("CLIPBOARD <text>", the first 200 bytes), ten times a second.
//   redar-clipboard-watch <seconds> <text>
// Ends with status 0 once the selection holds <text>, 1 when <seconds> have passed without it.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: redar-clipboard-watch <seconds> <text> (with a display)\n");
    return 2;
  }
  const gint64 until = g_get_monotonic_time() + std::atoi(argv[1]) * G_USEC_PER_SEC;
  const std::string awaited = argv[2];
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  std::string last;
  while (g_get_monotonic_time() < until) {
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    const std::string now = text != nullptr ? text : "";
    g_free(text);
    if (now != last) {
      std::printf("CLIPBOARD %s\n", now.substr(0, 200).c_str());
      std::fflush(stdout);
      last = now;
    }
    if (now == awaited) return 0;
    g_usleep(100 * 1000);
  }
  return 1;
}
