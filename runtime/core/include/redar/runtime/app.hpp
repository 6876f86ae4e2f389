// The application: builder, context, windows by label, host events, the bridge and the exit paths.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "redar/runtime/backend.hpp"
#include "redar/runtime/config.hpp"
#include "redar/runtime/content.hpp"
#include "redar/runtime/permissions.hpp"
#include "redar/runtime/services.hpp"

namespace redar::rt {

class App;

// Everything the application is built from, assembled once at start and read-only afterwards.
struct AppContext {
  AppConfiguration config;
  PackageDescription package;
  RgbaImage defaultWindowIcon;
  RgbaImage statusItemImage;
  std::unique_ptr<PermissionTable> permissions;
  const AssetTable* assets = nullptr;
};

using SetupHook = std::function<Result<void>(App&)>;

class AppBuilder {
 public:
  AppBuilder();  // no menu of its own, default menu enabled, a setup hook that does nothing
  AppBuilder& service(std::unique_ptr<HostService> service);
  AppBuilder& setup(SetupHook hook);
  // Builds the application: event loop, default menu, built-in services, configured status item,
  // service initialisation. Any failure is a build failure.
  Result<std::unique_ptr<App>> build(AppContext context, std::unique_ptr<Backend> backend);

 private:
  bool defaultMenu_ = true;
  SetupHook setup_;
  std::vector<std::unique_ptr<HostService>> services_;
};

class Window {
 public:
  const std::string& label() const { return label_; }
  WindowId id() const { return id_; }
  Result<void> show();
  Result<void> focus();

 private:
  friend class App;
  Window(App& app, std::string label, WindowId id) : app_(&app), label_(std::move(label)), id_(id) {}
  App* app_;
  std::string label_;
  WindowId id_;
};

struct HostEvent {
  std::string name;
  nlohmann::json payload;
};

class App final : private BackendEvents {
 public:
  ~App() override;

  // Runs the event loop (launch: windows, then the setup hook). Returns the exit status after the
  // exit-time clean-up. A failure during launch reports "Failed to setup app: …" and aborts.
  // When the build handed over to an instance already running, returns 0 without running anything.
  int run();
  // Whether the build found the application running in another process and handed over to it.
  bool handedToRunningInstance() const { return handed_; }

  Window* getWindow(std::string_view label);
  Result<void> emit(std::string_view event, const nlohmann::json& payload);
  Result<void> emitTo(std::string_view target, std::string_view event, const nlohmann::json& payload);
  std::uint64_t listen(std::string_view event, std::function<void(const HostEvent&)> handler);
  void unlisten(std::uint64_t listener);
  void requestExit(std::optional<int> status);
  void cleanup();
  [[noreturn]] static void exitNow(int status);

  // Status items and their events, routed to the main loop.
  Result<StatusItemId> createStatusItem(const StatusItemDescription& description);
  void onMenuEvent(std::function<void(App&, std::string_view itemId)> handler);
  void onStatusItemEvent(std::function<void(App&, const StatusItemEvent&)> handler);
  // A page's request for a new window never opens one. Without a handler an http or https address
  // is handed to the backend's download path; a handler set here takes every request instead.
  void onNewWindowRequest(std::function<void(App&, std::string_view windowLabel, std::string_view url)> handler);
  // Another start of the application while this one runs (configuration `singleInstance`).
  void onAnotherInstance(std::function<void(App&)> handler);

  const AppContext& context() const { return context_; }
  Backend& backend() { return *backend_; }
  const std::string& bridgeKey() const { return bridgeKey_; }
  std::vector<StatusItemId> statusItems() const { return statusItems_; }

  // Runs the task at once on the main thread and returns its result; from another thread it is queued to
  // the main loop, and the result is whether queuing worked (the task's own result is dropped there).
  Result<void> onMainThread(std::function<Result<void>()> task);

 private:
  friend class AppBuilder;
  friend class Window;
  App(AppContext context, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<HostService>> services,
      SetupHook setup);

  Result<void> buildSteps(bool defaultMenu);
  void launch();
  [[noreturn]] void launchFailed(const std::string& description);
  std::vector<PageScript> pageScripts() const;
  void deliver(const std::string& target, const HostEvent& event, bool toHost);
  Result<nlohmann::json> dispatch(CommandContext& context, std::string_view command, const nlohmann::json& payload);
  const std::string* labelOf(WindowId id) const;
  // The page's listeners end with its document (a new one committed, or the window gone).
  void forgetPageListeners(WindowId window);

  // BackendEvents
  ContentResponse contentRequested(WindowId window, std::string_view url) override;
  void bridgeMessage(WindowId window, std::string message, BridgeResponder responder) override;
  void pageCommitted(WindowId window, std::string_view url) override;
  bool navigationRequested(WindowId window, std::string_view url) override;
  void windowDestroyed(WindowId window) override;
  void menuActivated(std::string_view itemId) override;
  void statusItemEvent(const StatusItemEvent& event) override;
  void newWindowRequested(WindowId window, std::string url) override;
  void quitRequested() override;
  void anotherInstanceStarted() override;

  struct PageListener {
    std::uint64_t id;
    WindowId window;
    std::string event;
    std::uint64_t handler;
  };
  struct HostListener {
    std::uint64_t id;
    std::string event;
    std::function<void(const HostEvent&)> handler;
  };

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<HostService>> services_;
  SetupHook setup_;
  std::string bridgeKey_;
  std::thread::id mainThread_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<PageListener> pageListeners_;
  std::map<WindowId, std::string> committedPages_;  // the address of each window's current document
  std::vector<HostListener> hostListeners_;
  std::uint64_t nextListener_ = 1;
  std::vector<StatusItemId> statusItems_;
  std::function<void(App&, std::string_view)> menuHandler_;
  std::function<void(App&, const StatusItemEvent&)> statusItemHandler_;
  std::function<void(App&, std::string_view, std::string_view)> newWindowHandler_;
  std::function<void(App&)> anotherInstanceHandler_;
  bool handed_ = false;
  bool cleanedUp_ = false;

 public:
  // Page listeners registered through the bridge (used by the event commands).
  std::uint64_t addPageListener(WindowId window, std::string event, std::uint64_t handler);
  bool removePageListener(WindowId window, std::string_view event, std::uint64_t id);
  std::size_t pageListenerCount() const { return pageListeners_.size(); }
};

// Runs `task` on a new thread with the given name and exact stack size and joins it at once.
// Fails with the system's error text when the thread cannot be created.
Result<void> runOnThreadWithStack(const std::string& name, std::size_t stackBytes, std::function<void()> task);

}  // namespace redar::rt
