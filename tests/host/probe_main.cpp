// The host as shipped, started with a test page as its content, with two test-only additions: it
// prints the page's title changes (the page reports through its title) and the window's geometry,
// and once the page reports it ends the run the way the option says.
//   redar-host-probe [--end-by close|ctrl-q|ctrl-w|hide|none] [--snapshot FILE] [--timing 1]
//                    [--drive FILE] [--downloads N] [--await-lines FILE N] [--guard FILE]
//                    [--trust-certificate FILE HOST] [--choose-folder DIR]
// --drive evaluates the script in FILE in the page once its first load has finished (a test drives
// the real UI with it). Every download's end is printed; after the page's report the run waits until
// N downloads have ended (--downloads) and FILE has N lines (--await-lines: what a helper process of
// the test, such as a notification server, has recorded).
// --guard FILE tries, after the page's report, to take the view elsewhere: a link without a target,
// a script setting the location (both to another host of the internal scheme, which the content
// handler would answer) and a load of FILE's file:// address (what a drop the page does not take
// asks for); then it reports whether the page stayed ("STAYED <address> <yes: the same document>").
// Next it puts FILE in the view as a document of another origin, with the bridge key of the page's
// report in place of __KEY__; when that document navigates to the internal origin the view loads it
// too, and the response of the new page is held for a second, while the foreign document goes on
// posting; the run ends at the next report of the internal page. Every committed document's
// address is printed ("COMMITTED").
// A page may ask for a left click through its title, "LEFT-CLICK <x> <y>": the probe delivers a press
// and a release of button 1 at that point of the view, as GTK delivers the mouse's.
// A page may ask for a right click through its title, "RIGHT-CLICK <x> <y> <place> [<item>]" (or
// "RIGHT-CLICK-DEVTOOLS ...": with the view's developer extras on for that click): the probe delivers
// a press and a release of button 3 at that point of the view as GTK delivers the mouse's; once a menu
// has shown (or after 1.5 s) it prints "RIGHT-CLICKED <place> {appMenu, signal, actions, shown}": the
// name of the page's open [role=menu] (or null), whether WebKit's "context-menu" signal went on to
// show a menu and the stock actions of its items ("sep" for separators), and the labels of every GTK
// menu on screen ("-" for separators, a trailing "(off)" for a disabled item), which it then closes,
// after activating the one labelled <item> if asked; last it calls the page's
// window.__probeRightClick().
// --choose-folder answers a folder chooser the application opens with DIR, as a user picking it; given
// more than once, the choosers in turn, the last one for every later chooser.
// --trust-certificate makes the web view accept the certificate in FILE (PEM) for HOST, before the
// first load (a test reaches the service over HTTPS with a certificate of its own authority). A
// probe built with REDAR_PROBE_SERVICE_ORIGIN carries a UI bound to that service origin, and its
// policy admits that origin in place of the build's.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "configuration.hpp"
#include "context.hpp"
#include "redar/runtime/linux_backend_testing.hpp"
#include "redar/runtime/tls_trust_testing.hpp"
#include "run.hpp"
#include "status_item.hpp"
#include "sync/desktop_sync.hpp"

namespace {

struct Options {
  std::string endBy = "close";
  std::string snapshot;
  bool timing = false;  // print the milliseconds from main to the first load finishing, then end
  std::string drive;
  int downloads = 0;
  std::string awaitFile;
  int awaitLines = 0;
  std::string guard;
  std::string trustedCertificate;
  std::string trustedHost;
  std::vector<std::string> chosenFolders;
};

constexpr const char* kForeignOrigin = "https://foreign.example.test/";

gint64 started = 0;

struct Observed {
  Options options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool ended = false;
  bool driven = false;
  int downloadsEnded = 0;
  int guardStep = 0;  // 1: trying to navigate away, 2: the foreign document is in, 3: it has navigated
  bool foreignShown = false;
  std::string key;
  bool menuSignal = false;  // WebKit went on to show its context menu for the last right click
  std::string menuActions;  // the stock actions of that menu's items, as a JSON array's elements
  std::string clickPlace;   // what the page calls the place of the last right click
  std::string clickChoice;  // the label of the menu item to activate after it (none: empty)
  std::string clickSeen;    // what the probe saw of WebKit's menu after it, as JSON members
  int clickTicks = 0;       // tenths of a second since the right click
  int ticksShown = 0;       // of which a GTK menu was on screen
  std::size_t choosersAnswered = 0;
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

int linesIn(const std::string& file) {
  gchar* text = nullptr;
  if (file.empty() || !g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return 0;
  int lines = 0;
  for (const gchar* c = text; *c != '\0'; ++c) lines += *c == '\n' ? 1 : 0;
  g_free(text);
  return lines;
}

bool readyToEnd(const Observed* observed) {
  return observed->downloadsEnded >= observed->options.downloads &&
         linesIn(observed->options.awaitFile) >= observed->options.awaitLines;
}

gboolean endWhenReady(gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  if (!readyToEnd(observed)) return G_SOURCE_CONTINUE;
  finishRun(observed);
  return G_SOURCE_REMOVE;
}

void evaluate(Observed* observed, const std::string& script) {
  webkit_web_view_evaluate_javascript(observed->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

gboolean reportWhetherStayed(gpointer data) {
  evaluate(static_cast<Observed*>(data), "document.title = 'STAYED ' + location.href + ' ' + window.guarded;");
  return G_SOURCE_REMOVE;
}

gboolean loadGuardFile(gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  gchar* uri = g_filename_to_uri(observed->options.guard.c_str(), nullptr, nullptr);
  webkit_web_view_load_uri(observed->view, uri);
  g_free(uri);
  return G_SOURCE_REMOVE;
}

// One way to leave at a time, half a second apart, so that none hides another.
void tryToLeave(Observed* observed, const std::string& report) {
  observed->guardStep = 1;
  const auto at = report.find("\"key\":\"");
  if (at != std::string::npos) observed->key = report.substr(at + 7, report.find('"', at + 7) - at - 7);
  evaluate(observed,
           "window.guarded = 'yes';"
           "const link = document.createElement('a'); link.href = 'redar://elsewhere/link'; link.textContent = 'x';"
           "document.body.append(link); link.click();"
           "setTimeout(() => { location.href = 'redar://elsewhere/script'; }, 500);");
  g_timeout_add(1000, loadGuardFile, observed);
  g_timeout_add(2000, reportWhetherStayed, observed);
}

void putForeignDocument(Observed* observed) {
  observed->guardStep = 2;
  gchar* html = nullptr;
  if (!g_file_get_contents(observed->options.guard.c_str(), &html, nullptr, nullptr)) return;
  std::string page = html;
  g_free(html);
  if (const auto at = page.find("__KEY__"); at != std::string::npos) page.replace(at, 7, observed->key);
  webkit_web_view_load_html(observed->view, page.c_str(), kForeignOrigin);
}

gboolean useResponse(gpointer decision) {
  webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
  g_object_unref(decision);
  return G_SOURCE_REMOVE;
}

// Once the foreign document navigates, its new page's response is held for a second: the load has
// started (the view already shows the internal address) while the foreign document is still the
// committed one, and goes on posting.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || observed->guardStep != 2 || !observed->foreignShown) return FALSE;
  observed->guardStep = 3;
  g_timeout_add(1000, useResponse, g_object_ref(decision));
  return TRUE;
}

std::string jsonString(const char* text) {
  std::string quoted = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') quoted += '\\';
    quoted += *c;
  }
  return quoted + "\"";
}

const char* actionName(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
      return "sep";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return "inspect-element";
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM:
      return "custom";
    default:
      return "other";
  }
}

// Connected after the host's handler: it runs only when the host lets WebKit show the menu.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  observed->menuSignal = true;
  observed->menuActions.clear();
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    if (!observed->menuActions.empty()) observed->menuActions += ',';
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    observed->menuActions += jsonString(actionName(webkit_context_menu_item_get_stock_action(item)));
  }
  return FALSE;
}

void sendButton(Observed* observed, GdkEventType type, double x, double y, guint button) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(observed->view));
  GdkDisplay* display = gdk_window_get_display(surface);
  gint originX = 0, originY = 0;
  gdk_window_get_origin(surface, &originX, &originY);
  GdkEvent* event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(surface));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = originX + x;
  event->button.y_root = originY + y;
  event->button.button = button;
  const guint held = button == GDK_BUTTON_PRIMARY ? GDK_BUTTON1_MASK : GDK_BUTTON3_MASK;
  event->button.state = type == GDK_BUTTON_RELEASE ? held : 0;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The labels of every GTK menu on screen, which are then closed; the item labelled `choice`, if
// any, is activated first, as a click on it would.
std::string shownMenus(const std::string& choice) {
  std::string shown;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at != nullptr; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (!gtk_widget_get_mapped(GTK_WIDGET(at->data)) || child == nullptr || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* item = items; item != nullptr; item = item->next) {
      if (!gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      std::string label = "-";
      if (!GTK_IS_SEPARATOR_MENU_ITEM(item->data)) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
        label = text != nullptr ? text : "";
        if (!gtk_widget_get_sensitive(GTK_WIDGET(item->data))) label += " (off)";
      }
      if (!shown.empty()) shown += ',';
      shown += jsonString(label.c_str());
    }
    for (GList* item = items; item != nullptr; item = item->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(item->data)) continue;
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
      if (!choice.empty() && text != nullptr && choice == text) gtk_menu_item_activate(GTK_MENU_ITEM(item->data));
    }
    g_list_free(items);
    gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
  }
  g_list_free(toplevels);
  return shown;
}

void onAppMenuRead(GObject* view, GAsyncResult* result, gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  gchar* appMenu = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
  std::printf("RIGHT-CLICKED %s {\"appMenu\":%s,%s}\n", observed->clickPlace.c_str(),
              appMenu != nullptr ? appMenu : "\"unreadable\"", observed->clickSeen.c_str());
  std::fflush(stdout);
  g_free(appMenu);
  if (value != nullptr) g_object_unref(value);
  evaluate(observed, "window.__probeRightClick();");
}

gboolean reportRightClick(gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  observed->clickSeen = "\"signal\":" + std::string(observed->menuSignal ? "true" : "false") + ",\"actions\":[" +
                        observed->menuActions + "],\"shown\":[" + shownMenus(observed->clickChoice) + "]";
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(observed->view), FALSE);
  const char* script = "document.querySelector('[role=menu]')?.getAttribute('aria-label') ?? null";
  webkit_web_view_evaluate_javascript(observed->view, script, -1, nullptr, nullptr, nullptr, onAppMenuRead, observed);
  return G_SOURCE_REMOVE;
}

bool menuMapped() {
  bool mapped = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at != nullptr; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    mapped = mapped || (gtk_widget_get_mapped(GTK_WIDGET(at->data)) && child != nullptr && GTK_IS_MENU(child));
  }
  g_list_free(toplevels);
  return mapped;
}

// Reports once a GTK menu has been on screen for a tick, or after a second and a half without one
// (however slow the machine, a menu that was going to show has shown by then).
gboolean awaitMenu(gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  ++observed->clickTicks;
  if (menuMapped()) ++observed->ticksShown;
  if (observed->ticksShown < 2 && observed->clickTicks < 15) return G_SOURCE_CONTINUE;
  reportRightClick(observed);
  return G_SOURCE_REMOVE;
}

void rightClick(Observed* observed, const std::string& request) {
  const bool devtools = request.rfind("RIGHT-CLICK-DEVTOOLS ", 0) == 0;
  double x = 0, y = 0;
  char place[64] = "", choice[64] = "";
  if (std::sscanf(request.c_str() + request.find(' '), "%lf %lf %63s %63s", &x, &y, place, choice) < 3) return;
  observed->clickPlace = place;
  observed->clickChoice = choice;
  observed->menuSignal = false;
  observed->menuActions.clear();
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(observed->view), devtools);
  sendButton(observed, GDK_BUTTON_PRESS, x, y, GDK_BUTTON_SECONDARY);
  sendButton(observed, GDK_BUTTON_RELEASE, x, y, GDK_BUTTON_SECONDARY);
  observed->clickTicks = 0;
  observed->ticksShown = 0;
  g_timeout_add(100, awaitMenu, observed);
}

void onTitle(GObject* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title == nullptr) return;
  std::printf("TITLE %s\n", title);
  std::fflush(stdout);
  auto* observed = static_cast<Observed*>(data);
  if (std::string(title).rfind("RIGHT-CLICK", 0) == 0) {
    rightClick(observed, title);
    return;
  }
  double x = 0, y = 0;
  if (std::sscanf(title, "LEFT-CLICK %lf %lf", &x, &y) == 2) {
    sendButton(observed, GDK_BUTTON_PRESS, x, y, GDK_BUTTON_PRIMARY);
    sendButton(observed, GDK_BUTTON_RELEASE, x, y, GDK_BUTTON_PRIMARY);
    return;
  }
  if (observed->guardStep == 1 && std::string(title).rfind("STAYED ", 0) == 0) {
    putForeignDocument(observed);
    return;
  }
  if (observed->guardStep == 2 && std::string(title).rfind("FOREIGN ", 0) == 0) {
    // The view starts the load as well, the way a load from outside the page does: from here on the
    // view's address is the internal one while the foreign document stays until the commit.
    observed->foreignShown = true;
    webkit_web_view_load_uri(observed->view, "redar://localhost/");
  }
  if (std::string(title).rfind("REPORT ", 0) == 0) {
    if (!observed->options.guard.empty() && observed->guardStep == 0) {
      tryToLeave(observed, title);
      return;
    }
    if (readyToEnd(observed)) {
      finishRun(observed);
    } else {
      g_timeout_add(100, endWhenReady, observed);
    }
  }
}

void onDownloadFailed(WebKitDownload*, GError* error, gpointer) {
  std::printf("DOWNLOAD-FAILED %s\n", error != nullptr ? error->message : "?");
  std::fflush(stdout);
}

void onDownloadFinished(WebKitDownload* download, gpointer data) {
  const char* destination = webkit_download_get_destination(download);
  std::printf("DOWNLOAD-ENDED %s\n", destination != nullptr ? destination : "");
  std::fflush(stdout);
  ++static_cast<Observed*>(data)->downloadsEnded;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), data);
  g_signal_connect(download, "finished", G_CALLBACK(onDownloadFinished), data);
}

void drive(Observed* observed) {
  gchar* script = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(observed->options.drive.c_str(), &script, &length, nullptr)) {
    std::printf("DRIVE cannot read %s\n", observed->options.drive.c_str());
    std::fflush(stdout);
    return;
  }
  webkit_web_view_evaluate_javascript(observed->view, script, static_cast<gssize>(length), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  g_free(script);
}

// Whether the window is shown and whether it has the keyboard focus, printed on every change.
void onWindowState(GObject* window, GParamSpec*, gpointer) {
  std::printf("STATE visible=%d active=%d\n", gtk_widget_get_visible(GTK_WIDGET(window)) ? 1 : 0,
              gtk_window_is_active(GTK_WINDOW(window)) ? 1 : 0);
  std::fflush(stdout);
}

// A folder chooser the application opened (GTK's own dialog, where no portal runs): given the folder,
// then accepted a moment later, once it has taken the folder in.
gboolean acceptChooser(gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

gboolean answerFolderChoosers(gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* entry = windows; entry != nullptr; entry = entry->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(entry->data) || !gtk_widget_get_visible(GTK_WIDGET(entry->data))) continue;
    if (g_object_get_data(G_OBJECT(entry->data), "redar-answered") != nullptr) continue;
    g_object_set_data(G_OBJECT(entry->data), "redar-answered", entry->data);
    const auto& folders = observed->options.chosenFolders;
    const auto& folder = folders[std::min(observed->choosersAnswered++, folders.size() - 1)];
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(entry->data), folder.c_str());
    std::printf("CHOOSER %s\n", gtk_window_get_title(GTK_WINDOW(entry->data)));
    std::fflush(stdout);
    g_timeout_add(500, acceptChooser, g_object_ref(entry->data));
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

gboolean settleThenFinish(gpointer data) {
  finishRun(static_cast<Observed*>(data));
  return G_SOURCE_REMOVE;
}

void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // With a snapshot asked for, pages that do not report (the real UI) are captured a moment after
  // they finished loading.
  auto* observed = static_cast<Observed*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    std::printf("COMMITTED %s\n", webkit_web_view_get_uri(observed->view));
    std::fflush(stdout);
  }
  if (event == WEBKIT_LOAD_FINISHED && !observed->options.drive.empty() && !observed->driven) {
    observed->driven = true;
    drive(observed);
  }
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
    if (flag == "--drive") observed.options.drive = argv[i + 1];
    if (flag == "--guard") observed.options.guard = argv[i + 1];
    if (flag == "--downloads") observed.options.downloads = std::atoi(argv[i + 1]);
    if (flag == "--await-lines" && i + 2 < argc) {
      observed.options.awaitFile = argv[i + 1];
      observed.options.awaitLines = std::atoi(argv[i + 2]);
      ++i;
    }
    if (flag == "--choose-folder") observed.options.chosenFolders.emplace_back(argv[i + 1]);
    if (flag == "--trust-certificate" && i + 2 < argc) {
      observed.options.trustedCertificate = argv[i + 1];
      observed.options.trustedHost = argv[i + 2];
      ++i;
    }
  }
  if (!observed.options.chosenFolders.empty()) g_timeout_add(100, answerFolderChoosers, &observed);
  redar::host::RunParts parts;
  parts.buildContext = redar::host::buildContext;
#ifdef REDAR_PROBE_SERVICE_ORIGIN
  parts.buildContext = [] {
    redar::rt::AppContext context = redar::host::buildContext();
    context.config.contentSecurityPolicy =
        redar::host::contentSecurityPolicy(REDAR_PROBE_SERVICE_ORIGIN, REDAR_PROBE_SERVICE_ORIGIN);
    return context;
  };
#endif
  parts.setupHook = redar::host::setupStatusItem;
#ifdef REDAR_PROBE_SERVICE_ORIGIN
  const std::string serviceOrigin = REDAR_PROBE_SERVICE_ORIGIN;
#else
  const std::string serviceOrigin(redar::host::settings::kServiceOrigin);
#endif
  redar::host::clipboard::addClipboard(parts);
  redar::host::sync::addDesktopSync(parts, std::string(redar::host::settings::kIdentifier), serviceOrigin);
  parts.backend = [] {
    redar::rt::gtk::LinuxBackendTestHooks options;
    options.windowCreated = [](redar::rt::WindowId, GtkWindow* window, WebKitWebView* view) {
      observed.window = window;
      observed.view = view;
      g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), &observed);
      g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), &observed);
      g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &observed);
      g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), &observed);
      g_signal_connect(window, "notify::visible", G_CALLBACK(onWindowState), nullptr);
      g_signal_connect(window, "notify::is-active", G_CALLBACK(onWindowState), nullptr);
      g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(onDownloadStarted), &observed);
      if (!observed.options.trustedCertificate.empty()) {
        const auto trusted = redar::rt::gtk::trustCertificateForHost(
            webkit_web_view_get_context(view), observed.options.trustedCertificate, observed.options.trustedHost);
        if (!trusted) {
          std::fprintf(stderr, "%s\n", trusted.error().message.c_str());
          std::exit(2);
        }
      }
    };
    if (!observed.options.guard.empty()) {
      options.admitRefusedNavigation = [](const std::string& url) { return url.rfind(kForeignOrigin, 0) == 0; };
    }
    return redar::rt::gtk::makeLinuxBackendForTests(options);
  };
  try {
    return redar::host::runWith(std::move(parts));
  } catch (const redar::host::FatalStartupError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 101;
  }
}
