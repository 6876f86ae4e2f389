// Building and running the application: the build steps, the launch, windows and the exit paths.
#include "redar/runtime/app.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "page_scripts.hpp"
#include "redar/runtime/secure_random.hpp"
#include "redar/runtime/web_address.hpp"

namespace redar::rt {
namespace {

std::string windowUrl(const WindowSettings& settings) {
  if (settings.url.find("://") != std::string::npos) return settings.url;
  // The root of the internal origin serves index.html; any other name is a path below it.
  const std::string name = settings.url == "index.html" ? std::string() : settings.url;
  return std::string(kInternalOrigin) + "/" + name;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "aba" into "aabaa". The searched text must not be empty,
// as it would be found at every position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// The default hook succeeds without doing anything, so launch() can call the hook without testing
// for one.
AppBuilder::AppBuilder() : setup_([](App&) { return Result<void>{}; }) {}

AppBuilder& AppBuilder::service(std::unique_ptr<HostService> service) {
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

// Moves the collected services and the hook into the App, so a builder serves for one build. When
// a build step fails, the App is destroyed on return, and its destructor runs cleanup() on what
// was already created.
Result<std::unique_ptr<App>> AppBuilder::build(AppContext context, std::unique_ptr<Backend> backend) {
  if (!backend) return fail("no platform backend");
  if (!context.permissions || context.assets == nullptr) return fail("the application context is incomplete");
  std::unique_ptr<App> app(new App(std::move(context), std::move(backend), std::move(services_), std::move(setup_)));
  if (auto built = app->buildSteps(defaultMenu_); !built) return built.error();
  return app;
}

// The constructing thread is recorded as the main thread, against which onMainThread() compares,
// so the App has to be built on the thread that will run the loop. The bridge key is drawn anew
// for each App.
App::App(AppContext context, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<HostService>> services,
         SetupHook setup)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      services_(std::move(services)),
      setup_(std::move(setup)),
      bridgeKey_(secureRandomHex(16)),
      mainThread_(std::this_thread::get_id()) {}

App::~App() {
  cleanup();
}

// The single-instance claim comes before the menu, the status item and the services, so an
// instance that hands over creates none of them. The first step that fails ends the build with its
// error.
Result<void> App::buildSteps(bool defaultMenu) {
  if (auto loop = backend_->createEventLoop(*this); !loop) return loop;
  if (context_.config.singleInstance) {
    auto claim = backend_->claimSingleInstance(context_.config.identifier);
    if (!claim) return claim.error();
    if (*claim == InstanceClaim::Handed) {
      handed_ = true;     // the running instance takes over: nothing of this one is built
      cleanedUp_ = true;  // nor is there anything to clean up
      return {};
    }
  }
  if (defaultMenu) {
    if (auto menu = backend_->installDefaultMenu(context_.package); !menu) return menu;
  }
  // Built-in services go behind those added through the builder. dispatch() searches in this
  // order, so when both support a command, the added service answers it.
  for (auto& service : makeBuiltInServices()) services_.push_back(std::move(service));

  if (const auto& settings = context_.config.statusItem) {
    StatusItemDescription item;
    item.id = settings->itemId();
    item.image = context_.statusItemImage;
    item.imageIsTemplate = settings->iconAsTemplate;
    item.title = settings->title;
    item.tooltip = settings->tooltip;
    item.showMenuOnLeftClick = settings->showMenuOnLeftClick;
    if (auto created = createStatusItem(item); !created) return created.error();
  }

  for (auto& service : services_) {
    const auto found = context_.config.serviceSettings.find(std::string(service->area()));
    const nlohmann::json settings = found == context_.config.serviceSettings.end() ? nlohmann::json() : found->second;
    if (auto ready = service->initialise(settings); !ready) {
      return fail("failed to initialise the " + std::string(service->area()) + " service: " + ready.error().message);
    }
  }
  return {};
}

// The bridge is placed first because the services' scripts run after it. The key is written into
// its text here, and bridgeMessage() later compares it with the key that each message carries.
std::vector<PageScript> App::pageScripts() const {
  std::vector<PageScript> scripts;
  scripts.push_back({"bridge", replaceAll(std::string(scripts::kBridge), kBridgeKeyPlaceholder, bridgeKey_)});
  for (const auto& service : services_) {
    for (auto& script : service->pageScripts()) scripts.push_back(std::move(script));
  }
  return scripts;
}

// An instance that handed over returns 0 without entering the loop. Otherwise the backend gets
// launch() as a callback, and cleanup() runs as soon as the loop ends, which makes the
// destructor's call do nothing.
int App::run() {
  if (handed_) return 0;
  const int status = backend_->runLoop([this] { launch(); });
  cleanup();
  return status;
}

// Creates the windows in configuration order and then runs the setup hook, so the hook can already
// find them with getWindow(). The settings and icon pointers in the spec lead into context_, which
// belongs to this App.
void App::launch() {
  for (const auto& settings : context_.config.windows) {
    if (!settings.create) continue;
    WindowSpec spec;
    spec.settings = &settings;
    spec.url = windowUrl(settings);
    spec.scheme = std::string(kInternalScheme);
    spec.scripts = pageScripts();
    spec.scriptOrigin = std::string(kInternalOrigin);
    spec.messageChannel = std::string(kBridgeChannel);
    spec.icon = &context_.defaultWindowIcon;
    spec.identifier = context_.config.identifier;
    auto id = backend_->createWindow(spec);
    // launchFailed() aborts the process, so the id below is read only after success.
    if (!id) launchFailed(id.error().message);
    windows_.emplace(settings.label, std::unique_ptr<Window>(new Window(*this, settings.label, *id)));
  }
  if (auto hooked = setup_(*this); !hooked) {
    launchFailed("error encountered during setup hook: " + hooked.error().message);
  }
}

void App::launchFailed(const std::string& description) {
  std::fprintf(stderr, "Failed to setup app: %s\n", description.c_str());
  std::fflush(stderr);
  std::abort();
}

Window* App::getWindow(std::string_view label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

// The map is keyed by label, so finding an id takes a walk over the windows. The returned pointer
// refers to the map's own key and is valid until that window is erased; null means that no window
// has this id.
const std::string* App::labelOf(WindowId id) const {
  for (const auto& [label, window] : windows_) {
    if (window->id() == id) return &label;
  }
  return nullptr;
}

// On the main thread the task runs at once and its own result comes back. From another thread the
// result tells only whether posting worked; a later failure of the task is dropped, because the
// caller does not wait for it.
Result<void> App::onMainThread(std::function<Result<void>()> task) {
  if (std::this_thread::get_id() == mainThread_) return task();
  return backend_->postToLoop([task = std::move(task)] { (void)task(); });
}

// The task captures the backend and the id instead of this Window, so a posted task does not touch
// a Window that was erased before it ran.
Result<void> Window::show() {
  return app_->onMainThread([backend = app_->backend_.get(), id = id_] { return backend->showWindow(id); });
}

Result<void> Window::focus() {
  return app_->onMainThread([backend = app_->backend_.get(), id = id_] { return backend->focusWindow(id); });
}

// Only asks the loop to end. The cleanup follows in run() once the loop has returned.
void App::requestExit(std::optional<int> status) {
  backend_->quitLoop(status);
}

// Takes effect once, whether run() or the destructor calls it first. The flag is set before the
// windows are destroyed, so a windowDestroyed() call that arrives meanwhile returns at once and
// neither changes windows_ nor requests another exit.
void App::cleanup() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  backend_->destroyAllWindows();
  for (const auto item : statusItems_) (void)backend_->removeStatusItem(item);
  statusItems_.clear();
  windows_.clear();
  pageListeners_.clear();
  committedPages_.clear();
  hostListeners_.clear();
}

// std::_Exit runs no destructors and no atexit handlers, so cleanup() is skipped and the C output
// streams have to be flushed beforehand.
void App::exitNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// Only items that were really created are recorded, since cleanup() asks the backend to remove
// each recorded one.
Result<StatusItemId> App::createStatusItem(const StatusItemDescription& description) {
  auto item = backend_->createStatusItem(description);
  if (item) statusItems_.push_back(*item);
  return item;
}

void App::onMenuEvent(std::function<void(App&, std::string_view)> handler) {
  menuHandler_ = std::move(handler);
}

void App::onStatusItemEvent(std::function<void(App&, const StatusItemEvent&)> handler) {
  statusItemHandler_ = std::move(handler);
}

void App::onNewWindowRequest(std::function<void(App&, std::string_view, std::string_view)> handler) {
  newWindowHandler_ = std::move(handler);
}

ContentResponse App::contentRequested(WindowId, std::string_view url) {
  const ContentPolicy policy{context_.config.contentSecurityPolicy, context_.config.extendContentSecurityPolicy};
  return handleContentRequest(*context_.assets, policy, url);
}

void App::forgetPageListeners(WindowId window) {
  std::erase_if(pageListeners_, [&](const PageListener& listener) { return listener.window == window; });
}

// The handlers of the old document do not exist in the new one, so its listeners are dropped.
// bridgeMessage() takes the stored URL as the sender of the commands that follow.
void App::pageCommitted(WindowId window, std::string_view url) {
  forgetPageListeners(window);
  committedPages_[window] = std::string(url);
}

// The views stay at the internal origin: a link, a script or a drop that would take a frame elsewhere
// does nothing (links to the outside go through the URL opener's rule instead). An empty document
// ("about:blank", "about:srcdoc") takes the origin of the document that opens it.
bool App::navigationRequested(WindowId, std::string_view url) {
  return isInternalAddress(url) || url == "about:blank" || url == "about:srcdoc";
}

// Drops what is kept for the window. Afterwards labelOf() finds nothing for the id, so a late
// bridge message from it is refused.
void App::windowDestroyed(WindowId window) {
  if (cleanedUp_) return;
  forgetPageListeners(window);
  committedPages_.erase(window);
  std::erase_if(windows_, [&](const auto& entry) { return entry.second->id() == window; });
  // The last window gone: an exit request without a code, which nothing here prevents.
  if (windows_.empty()) requestExit(std::nullopt);
}

void App::menuActivated(std::string_view itemId) {
  if (menuHandler_) menuHandler_(*this, itemId);
}

void App::statusItemEvent(const StatusItemEvent& event) {
  if (statusItemHandler_) statusItemHandler_(*this, event);
}

void App::newWindowRequested(WindowId window, std::string url) {
  // No window is ever opened for a page. A handler decides what becomes of the request; without
  // one, an http or https address is saved as a download and any other is dropped quietly.
  const std::string* label = labelOf(window);
  // The handler is given the label, so a request whose window is already gone is dropped.
  if (label == nullptr) return;
  if (newWindowHandler_) {
    newWindowHandler_(*this, *label, url);
  } else if (isWebAddress(url)) {
    (void)backend_->downloadUri(url);  // nothing waits for it: the backend tells the user the outcome
  }
}

// Asks for status 0 explicitly, whereas the closing of the last window passes no status.
void App::quitRequested() {
  requestExit(0);
}

void App::onAnotherInstance(std::function<void(App&)> handler) {
  anotherInstanceHandler_ = std::move(handler);
}

void App::anotherInstanceStarted() {
  if (anotherInstanceHandler_) anotherInstanceHandler_(*this);
}

}  // namespace redar::rt
