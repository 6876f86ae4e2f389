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

void onTitle(GObject* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title == nullptr) return;
  std::printf("TITLE %s\n", title);
  std::fflush(stdout);
  auto* observed = static_cast<Observed*>(data);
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
  redar::host::sync::addDesktopSync(parts, std::string(redar::host::settings::kIdentifier), serviceOrigin);
  parts.backend = [] {
    redar::rt::gtk::LinuxBackendTestHooks options;
    options.windowCreated = [](redar::rt::WindowId, GtkWindow* window, WebKitWebView* view) {
      observed.window = window;
      observed.view = view;
      g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), &observed);
      g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), &observed);
      g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &observed);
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
