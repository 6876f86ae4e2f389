// The GTK 3 + WebKitGTK 4.1 backend's class: private to the backend's sources, which alone see the toolkit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "redar/glib/owned.hpp"
#include "redar/runtime/backend.hpp"
#include "redar/runtime/linux_backend_testing.hpp"
#include "single_instance.hpp"
#include "termination_signals.hpp"

namespace redar::rt::gtk {

class LinuxBackend final : public Backend {
 public:
  explicit LinuxBackend(LinuxBackendTestHooks hooks = {});
  ~LinuxBackend() override;

  Result<void> createEventLoop(BackendEvents& events) override;
  Result<void> installDefaultMenu(const PackageDescription& package) override;
  Result<InstanceClaim> claimSingleInstance(std::string_view identifier) override;  // single_instance.cpp
  Result<StatusItemId> createStatusItem(const StatusItemDescription& description) override;
  Result<void> setStatusItemMenu(StatusItemId item, const std::vector<MenuItemDescription>& menu) override;
  Result<void> removeStatusItem(StatusItemId item) override;
  int runLoop(std::function<void()> launched) override;
  void quitLoop(std::optional<int> status) override;
  Result<void> postToLoop(std::function<void()> task) override;
  Result<WindowId> createWindow(const WindowSpec& spec) override;
  Result<void> showWindow(WindowId window) override;
  Result<void> focusWindow(WindowId window) override;
  Result<void> closeWindow(WindowId window) override;
  Result<void> startDragging(WindowId window) override;
  Result<void> toggleMaximize(WindowId window) override;
  Result<void> evaluateScript(WindowId window, std::string script) override;
  void destroyAllWindows() override;
  Result<void> openUri(std::string_view uri) override;
  Result<void> downloadUri(std::string_view uri) override;

  struct NativeWindow;
  // Entry points for the native signal handlers.
  void bridgeMessageFrom(WindowId id, std::string message, BridgeResponder responder);
  void newWindowFrom(WindowId id, std::string url);
  bool navigationAllowedIn(WindowId id, const std::string& url);
  void pageCommittedIn(WindowId id, std::string_view url);
  void windowDestroyedIn(WindowId id);

 private:
  Result<void> ensureWebContext(const std::string& identifier, const std::string& scheme);
  NativeWindow* find(WindowId id) const;
  WindowId idOf(WebKitWebView* view) const;
  void toggleFullscreen(GtkWindow* window);

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onQuitKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self);
  static gboolean onCloseKey(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer self);
  static gboolean onFullscreenKey(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer self);

  LinuxBackendTestHooks options_;
  // Declared first so that it goes last: the identifier is given up once the windows are gone.
  std::unique_ptr<SingleInstance> singleInstance_;
  BackendEvents* events_ = nullptr;
  glib::Owned<GMainLoop, g_main_loop_unref> loop_;
  std::atomic<bool> acceptingTasks_{false};
  int exitStatus_ = 0;
  std::unique_ptr<TerminationSignals> terminationSignals_;  // a quit request on SIGTERM, SIGINT, SIGHUP
  glib::ObjectPtr<GtkAccelGroup> accelerators_;
  glib::ObjectPtr<WebKitWebContext> webContext_;
  std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
  WindowId nextWindow_ = 1;
  // Status items (status_items.cpp): StatusNotifierItems on the session bus, which register with a
  // tray whenever one is there. Kept until they are removed or the backend ends.
  struct StatusItems;
  struct StatusItemsDeleter {
    void operator()(StatusItems* items) const;
  };
  std::unique_ptr<StatusItems, StatusItemsDeleter> statusItems_;

  // Downloads (new_window_downloads.cpp): addresses that pages ask to open in a new window are saved
  // into the user's download folder through the web views' own context.
  class NewWindowDownloads;
  void startDownloads(const std::string& identifier);
  std::shared_ptr<NewWindowDownloads> downloads_;  // from the first window on
};

}  // namespace redar::rt::gtk
