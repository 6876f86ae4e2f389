// Windows and web views: creation from the window settings, the internal scheme, the page-to-host
// channel, new-window requests, dragging, maximise and full screen (the context menu: context_menu.cpp).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "context_menu.hpp"
#include "native_window.hpp"

namespace redar::rt::gtk {
namespace {

using Native = LinuxBackend::NativeWindow;

// The mode given to g_mkdir_with_parents applies only to directories it creates, so a directory
// that exists already keeps its old permissions. The chmod afterwards brings both cases to 0700,
// and a failure of either step is returned as an error with the path and the errno text.
Result<std::string> privateDirectory(const char* base, const std::string& identifier) {
  const std::string path = std::string(base) + "/" + identifier;
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    return fail("cannot create " + path + ": " + std::strerror(errno));
  }
  if (chmod(path.c_str(), 0700) != 0) return fail("cannot restrict " + path + ": " + std::strerror(errno));
  return path;
}

// The identifier becomes one path component below the user's data and cache directories. Refusing
// '/' and a leading dot keeps it from naming another place: `org.example.app` passes, `../x` fails
// on its first character and `a/b` on the slash. The test is ASCII only, so the bytes of accented
// letters are refused too.
bool safeIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.front() == '.') return false;
  for (unsigned char c : identifier) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// Release function for the GBytes in onSchemeRequest: it deletes the heap string whose characters
// the bytes borrow.
void freeString(gpointer data) {
  delete static_cast<std::string*>(data);
}

std::string navigationUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // A missing request or address becomes an empty string, because building a std::string from a
  // null pointer is undefined.
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// The page-to-host channel: the message becomes JSON text for the core; the reply goes back as a value.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* native = static_cast<Native*>(data);
  const glib::CharPtr json(jsc_value_to_json(value, 0));
  std::string message = json != nullptr ? json.get() : "";

  // Shared by the two answers; whichever runs, the reply and the context go with the last copy.
  std::shared_ptr<WebKitScriptMessageReply> held =
      glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>(webkit_script_message_reply_ref(reply));
  std::shared_ptr<JSCContext> heldContext = glib::refObject(jsc_value_get_context(value));
  BridgeResponder responder{
      [held, heldContext](std::string replyJson) {
        const glib::ObjectPtr<JSCValue> result(jsc_value_new_from_json(heldContext.get(), replyJson.c_str()));
        webkit_script_message_reply_return_value(held.get(), result.get());
      },
      [held](std::string error) { webkit_script_message_reply_return_error_message(held.get(), error.c_str()); }};
  native->backend->bridgeMessageFrom(native->id, std::move(message), std::move(responder));
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* native = static_cast<Native*>(data);
  native->backend->newWindowFrom(native->id, navigationUri(action));
  return nullptr;  // never a new window
}

// A new-window action becomes a request to the core and opens nothing. A navigation of any frame
// (a link, a script, a form, a drop the page does not take) goes ahead only when the core allows it.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // Other decisions, such as those about responses, stay with WebKit's default handling. The test
  // also has to come before the cast below, which is valid only for the two navigation kinds.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  auto* native = static_cast<Native*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = navigationUri(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (native->backend->navigationAllowedIn(native->id, uri)) return FALSE;  // WebKit goes on as usual
    // The decision is ignored and TRUE returned together: TRUE stops WebKit's default handler,
    // which would otherwise decide for itself.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  native->backend->newWindowFrom(native->id, uri);
  return TRUE;
}

// Only at the commit is the new document known: until then the view's address may name a load that
// has started and may never replace the current document.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* native = static_cast<Native*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  native->backend->pageCommittedIn(native->id, uri != nullptr ? uri : "");
}

// Remembers the latest primary press for startDragging. The page's request to drag arrives later
// as a separate call, when this event no longer exists, and the system move needs the press's
// button, root coordinates and time.
gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* native = static_cast<Native*>(data);
  // GTK reports double and triple clicks as extra events of other types; only the plain press is
  // recorded.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    native->pressButton = event->button;
    native->pressRootX = event->x_root;
    native->pressRootY = event->y_root;
    native->pressTime = event->time;
  }
  return FALSE;  // the web view handles the press as usual
}

// Takes the full-screen flag from the state the window really reached, so it also follows changes
// made by the window manager. toggleFullscreen depends on it.
gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Native*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// windowDestroyedIn frees the record that `data` points to, so nothing here may use `native` after
// that call.
void onDestroy(GtkWidget*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  native->backend->windowDestroyedIn(native->id);
}

void applySettings(GtkWindow* window, const WindowSettings& settings, const RgbaImage* icon) {
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(settings.width), static_cast<gint>(settings.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.minWidth || settings.minHeight) {
    geometry.min_width = static_cast<gint>(settings.minWidth.value_or(0));
    geometry.min_height = static_cast<gint>(settings.minHeight.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.maxWidth || settings.maxHeight) {
    geometry.max_width = static_cast<gint>(settings.maxWidth.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<gint>(settings.maxHeight.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (settings.x && settings.y) {
    gtk_window_move(window, static_cast<gint>(*settings.x), static_cast<gint>(*settings.y));
  } else if (settings.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_keep_above(window, settings.alwaysOnTop);
  gtk_window_set_keep_below(window, settings.alwaysOnBottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skipTaskbar);
  gtk_window_set_accept_focus(window, settings.focusable);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (icon != nullptr && icon->width > 0 && icon->pixels.size() >= std::size_t{icon->width} * icon->height * 4) {
    // The pixels are compiled in and live as long as the process: no copy, no release.
    const glib::ObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_data(icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                 static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
  }
}

}  // namespace

Result<void> LinuxBackend::ensureWebContext(const std::string& identifier, const std::string& scheme) {
  if (webContext_ != nullptr) return {};
  if (!safeIdentifier(identifier)) return fail("the application identifier cannot name a data directory");
  auto data = privateDirectory(g_get_user_data_dir(), identifier);
  if (!data) return data.error();
  auto cache = privateDirectory(g_get_user_cache_dir(), identifier);
  if (!cache) return cache.error();
  const glib::ObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data->c_str(), "base-cache-directory", cache->c_str(), nullptr));
  webContext_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_register_uri_scheme(webContext_.get(), scheme.c_str(), onSchemeRequest, this, nullptr);
  startDownloads(identifier);
  return {};
}

void LinuxBackend::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<LinuxBackend*>(data);
  const WindowId window = self->idOf(webkit_uri_scheme_request_get_web_view(request));
  ContentResponse response = self->events_->contentRequested(window, webkit_uri_scheme_request_get_uri(request));

  auto* body = new std::string(std::move(response.body));
  const glib::BytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(), freeString, body));
  const glib::ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const glib::ObjectPtr<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

Result<WindowId> LinuxBackend::createWindow(const WindowSpec& spec) {
  if (auto context = ensureWebContext(spec.identifier, spec.scheme); !context) return context.error();
  const WindowSettings& settings = *spec.settings;

  const glib::ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // WebKit checks the allow-list against each top-frame document's own address as it starts: a
  // document of any other origin (or a frame) never gets the scripts, the bridge's key among them.
  const std::string pattern = spec.scriptOrigin + "/*";
  const gchar* const allowed[] = {pattern.c_str(), nullptr};
  for (const auto& script : spec.scripts) {
    if (spec.scriptOrigin.empty()) break;  // no origin named: no document gets them
    const glib::Owned<WebKitUserScript, webkit_user_script_unref> user(
        webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr));
    webkit_user_content_manager_add_script(content.get(), user.get());
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                              spec.messageChannel.c_str(), nullptr)) {
    return fail("cannot register the page-to-host channel");
  }

  auto native = std::make_unique<NativeWindow>();
  native->id = nextWindow_++;
  native->backend = this;
  // The view takes a reference of its own to the content manager, which holds the channel's handler.
  native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_.get(),
                                              "user-content-manager", content.get(), nullptr));
  WebKitSettings* web = webkit_web_view_get_settings(native->view);
  // window.open after an await has no user gesture any more: let it reach the create signal.
  webkit_settings_set_javascript_can_open_windows_automatically(web, TRUE);
  webkit_settings_set_enable_developer_extras(web, FALSE);
  // The app's documents are flat 2D pages (no WebGL, video or 3D transforms): painted by the web process
  // itself they look and behave the same, while GPU compositing would cost the web process a GL context
  // and layer buffers (about 100 MiB with Mesa's software renderer, a third of the app's memory).
  webkit_settings_set_hardware_acceleration_policy(web, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  const std::string signal = "script-message-with-reply-received::" + spec.messageChannel;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(onScriptMessage), native.get());
  g_signal_connect(native->view, "create", G_CALLBACK(onCreate), native.get());
  g_signal_connect(native->view, "decide-policy", G_CALLBACK(onDecidePolicy), native.get());
  g_signal_connect(native->view, "load-changed", G_CALLBACK(onLoadChanged), native.get());
  g_signal_connect(native->view, "button-press-event", G_CALLBACK(onButtonPress), native.get());
  replaceWebKitContextMenu(native->view);

  native->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  applySettings(native->window, settings, spec.icon);
  if (accelerators_ != nullptr) gtk_window_add_accel_group(native->window, accelerators_.get());
  gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
  g_signal_connect(native->window, "window-state-event", G_CALLBACK(onWindowState), native.get());
  g_signal_connect(native->window, "destroy", G_CALLBACK(onDestroy), native.get());

  const WindowId id = native->id;
  NativeWindow* created = native.get();
  windows_.emplace(id, std::move(native));
  if (options_.windowCreated) options_.windowCreated(id, created->window, created->view);
  webkit_web_view_load_uri(created->view, spec.url.c_str());
  gtk_widget_show(GTK_WIDGET(created->view));
  if (settings.visible) {
    gtk_widget_show(GTK_WIDGET(created->window));
    if (settings.focus) gtk_window_present(created->window);
  }
  return id;
}

LinuxBackend::NativeWindow* LinuxBackend::find(WindowId id) const {
  const auto found = windows_.find(id);
  return found == windows_.end() ? nullptr : found->second.get();
}

// Searches by view because a scheme request carries no window id; 0 means that no window has this
// view.
WindowId LinuxBackend::idOf(WebKitWebView* view) const {
  for (const auto& [id, native] : windows_) {
    if (native->view == view) return id;
  }
  return 0;
}

void LinuxBackend::bridgeMessageFrom(WindowId id, std::string message, BridgeResponder responder) {
  events_->bridgeMessage(id, std::move(message), std::move(responder));
}

// The core's consent is enough. The option is asked only about an address that the core refused,
// and without that option the refusal stands.
bool LinuxBackend::navigationAllowedIn(WindowId id, const std::string& url) {
  if (events_->navigationRequested(id, url)) return true;
  return options_.admitRefusedNavigation && options_.admitRefusedNavigation(url);
}

void LinuxBackend::newWindowFrom(WindowId id, std::string url) {
  events_->newWindowRequested(id, std::move(url));
}

void LinuxBackend::pageCommittedIn(WindowId id, std::string_view url) {
  events_->pageCommitted(id, url);
}

void LinuxBackend::windowDestroyedIn(WindowId id) {
  const auto found = windows_.find(id);
  if (found == windows_.end()) return;
  // The web view's content manager may outlive this record: no handler may reach it afterwards.
  NativeWindow* native = found->second.get();
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(native->view), native);
  g_signal_handlers_disconnect_by_data(native->view, native);
  // Erasing frees the record, so the handlers are disconnected first. The core hears of it last:
  // find(id) already returns null when windowDestroyed runs.
  windows_.erase(found);
  if (events_ != nullptr) events_->windowDestroyed(id);
}

Result<void> LinuxBackend::showWindow(WindowId id) {
  NativeWindow* native = find(id);
  if (native == nullptr) return fail("no such window");
  gtk_widget_show(GTK_WIDGET(native->window));
  gtk_window_present(native->window);
  return {};
}

// Presenting would bring up a hidden window and restore a minimised one, so both are left as they
// are and the call still succeeds. A window not yet realised has no surface and counts as not
// minimised.
Result<void> LinuxBackend::focusWindow(WindowId id) {
  NativeWindow* native = find(id);
  if (native == nullptr) return fail("no such window");
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native->window));
  const bool minimised = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (gtk_widget_get_visible(GTK_WIDGET(native->window)) && !minimised) gtk_window_present(native->window);
  return {};
}

Result<void> LinuxBackend::closeWindow(WindowId id) {
  NativeWindow* native = find(id);
  if (native == nullptr) return fail("no such window");
  // This only asks for the close, as the title bar's button does. The record stays in windows_
  // until the destroy signal arrives.
  gtk_window_close(native->window);
  return {};
}

// Starts a system window move from the press that the page asked about, while the button is still down.
Result<void> LinuxBackend::startDragging(WindowId id) {
  NativeWindow* native = find(id);
  if (native == nullptr) return fail("no such window");
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native->window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(native->window)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a realised window, a pointer or any recorded press there is nothing to move, which
  // counts as success.
  if (surface == nullptr || pointer == nullptr || native->pressButton == 0) return {};
  GdkModifierType state{};
  // pressButton keeps its value after the release, so the button's present state is read from the
  // device.
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
  if ((state & GDK_BUTTON1_MASK) == 0) return {};  // released already: nothing to drag
  gtk_window_begin_move_drag(native->window, static_cast<gint>(native->pressButton),
                             static_cast<gint>(native->pressRootX), static_cast<gint>(native->pressRootY),
                             native->pressTime);
  return {};
}

Result<void> LinuxBackend::toggleMaximize(WindowId id) {
  NativeWindow* native = find(id);
  if (native == nullptr) return fail("no such window");
  // A window of fixed size is left alone, and the caller still gets success.
  if (!gtk_window_get_resizable(native->window)) return {};
  if (gtk_window_is_maximized(native->window)) {
    gtk_window_unmaximize(native->window);
  } else {
    gtk_window_maximize(native->window);
  }
  return {};
}

void LinuxBackend::toggleFullscreen(GtkWindow* window) {
  for (const auto& [id, native] : windows_) {
    if (native->window != window) continue;
    // The flag is not changed here; onWindowState updates it once the window has changed.
    if (native->fullscreen) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
  }
}

Result<void> LinuxBackend::evaluateScript(WindowId id, std::string script) {
  NativeWindow* native = find(id);
  if (native == nullptr) return fail("no such window");
  // The length is passed explicitly, so the script need not end at a null byte. No callback is
  // given, so its result and any script error are dropped.
  webkit_web_view_evaluate_javascript(native->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

void LinuxBackend::destroyAllWindows() {
  // Destroying a window runs onDestroy, which erases its entry from windows_. The handles are
  // therefore copied first, since erasing during a loop over the map would invalidate its
  // iterator.
  std::vector<GtkWindow*> open;
  for (const auto& [id, native] : windows_) open.push_back(native->window);
  for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
  windows_.clear();
}

}  // namespace redar::rt::gtk
