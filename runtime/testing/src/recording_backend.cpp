/*
 * Plays the desktop for the application core: backend calls change a shared Recording and are
 * logged, while the Recording's own helpers raise events as a user or a page would.
 * createEventLoop has to come first, because it stores the events pointer that the helpers and
 * closeWindow call through. runLoop then runs the launch and drains the queued steps on the
 * calling thread, so a test is deterministic. Putting an operation's name in failing makes
 * record() answer an error for it.
 */
#include "redar/runtime/recording_backend.hpp"

namespace redar::rt::testing {

// Returns 0 when no window has the label, which can't be mistaken for a window because ids start
// at 1. With duplicate labels the lowest id wins, as the map is ordered by id.
WindowId Recording::windowId(const std::string& label) const {
  for (const auto& [id, window] : windows) {
    if (window.label == label) return id;
  }
  return 0;
}

// The window closed from outside, not by the core: it is logged as "window-closed", where the
// backend operation logs "close-window", and failing has no effect on it. The entry is erased
// before the event, so a handler already finds the window gone.
void Recording::closeWindow(const std::string& label) {
  const WindowId id = windowId(label);
  log.push_back("window-closed " + label);
  windows.erase(id);
  events->windowDestroyed(id);
}

void Recording::commitPage(const std::string& label, const std::string& url) {
  const WindowId id = windowId(label);
  windows.at(id).committedUrl = url;
  events->pageCommitted(id, url);
}

BridgeOutcome Recording::sendBridgeMessage(const std::string& label, const std::string& pageUrl,
                                           const std::string& message) {
  const auto window = windows.find(windowId(label));
  // A second message from the same address raises no new pageCommitted. An unknown label skips the
  // commit, and the message goes out with window id 0.
  if (window != windows.end() && window->second.committedUrl != pageUrl) commitPage(label, pageUrl);
  return sendBridgeMessage(label, message);
}

BridgeOutcome Recording::sendBridgeMessage(const std::string& label, const std::string& message) {
  BridgeOutcome outcome;
  // Both lambdas write to a local variable, so an answer has to come before bridgeMessage returns.
  // If neither is called, both fields stay empty.
  events->bridgeMessage(windowId(label), message,
                        BridgeResponder{[&](std::string reply) { outcome.reply = std::move(reply); },
                                        [&](std::string error) { outcome.transportError = std::move(error); }});
  return outcome;
}

bool Recording::navigate(const std::string& label, const std::string& url) {
  return events->navigationRequested(windowId(label), url);
}

// Logs before it checks for failure, so a failed attempt is in the log too. failing is matched
// without the detail: "create-window" fails each window, though the log says "create-window main".
Result<void> RecordingBackend::record(const std::string& operation, const std::string& detail) {
  rec_->log.push_back(detail.empty() ? operation : operation + " " + detail);
  if (rec_->failing.count(operation)) return fail(operation + " failed");
  return {};
}

Result<void> RecordingBackend::createEventLoop(BackendEvents& events) {
  rec_->events = &events;
  return record("create-event-loop");
}

Result<void> RecordingBackend::installDefaultMenu(const PackageDescription& package) {
  return record("install-default-menu", package.name);
}

Result<InstanceClaim> RecordingBackend::claimSingleInstance(std::string_view identifier) {
  if (auto ok = record("claim-single-instance", std::string(identifier)); !ok) return ok.error();
  return rec_->anotherInstanceRunning ? InstanceClaim::Handed : InstanceClaim::Primary;
}

// The id is the position in statusItems plus one. A failed creation uses up neither, so the two
// stay in step.
Result<StatusItemId> RecordingBackend::createStatusItem(const StatusItemDescription& description) {
  if (auto ok = record("create-status-item", description.id); !ok) return ok.error();
  rec_->statusItems.push_back(description);
  return nextItem_++;
}

Result<void> RecordingBackend::setStatusItemMenu(StatusItemId item, const std::vector<MenuItemDescription>& menu) {
  if (item == 0 || item > rec_->statusItems.size()) return fail("no such status item");
  rec_->statusItems[item - 1].menu = menu;
  return record("set-status-item-menu", std::to_string(item));
}

// The entry stays in statusItems: erasing it would shift the later ones and break the mapping from
// id to index.
Result<void> RecordingBackend::removeStatusItem(StatusItemId item) {
  return record("remove-status-item", std::to_string(item));
}

int RecordingBackend::runLoop(std::function<void()> launched) {
  (void)record("run-loop");
  // Set before launched() so that an exit requested during the launch counts; the steps are then
  // not run at all.
  rec_->loopRunning = true;
  launched();
  while (!rec_->exitStatus && !rec_->steps.empty()) {
    // Taken off the queue before it runs, because a step may itself post further steps.
    auto step = std::move(rec_->steps.front());
    rec_->steps.pop_front();
    step();
  }
  rec_->loopRunning = false;
  (void)record("loop-ended");
  // A loop left without an exit request would run for ever: the test reports it as status -1.
  return rec_->exitStatus.value_or(-1);
}

void RecordingBackend::quitLoop(std::optional<int> status) {
  (void)record("quit-loop", status ? std::to_string(*status) : "none");
  // The first request wins and a missing status means 0. Outside the loop the request is only
  // logged.
  if (rec_->loopRunning && !rec_->exitStatus) rec_->exitStatus = status.value_or(0);
}

Result<void> RecordingBackend::postToLoop(std::function<void()> task) {
  if (auto ok = record("post-to-loop"); !ok) return ok;
  rec_->steps.push_back(std::move(task));
  return {};
}

Result<WindowId> RecordingBackend::createWindow(const WindowSpec& spec) {
  if (auto ok = record("create-window", spec.settings->label); !ok) return ok.error();
  const WindowId id = nextWindow_++;
  rec_->windows[id] = RecordedWindow{id, spec.settings->label, spec, spec.settings->visible, false, false, {}, {}};
  return id;
}

Result<void> RecordingBackend::showWindow(WindowId window) {
  rec_->windows.at(window).visible = true;
  return record("show-window", rec_->windows.at(window).label);
}

Result<void> RecordingBackend::focusWindow(WindowId window) {
  const auto& recorded = rec_->windows.at(window);
  // Focus on a hidden or minimised window succeeds but is logged under another name, so a test can
  // see that showWindow was not called first.
  if (!recorded.visible || recorded.minimised) return record("focus-window-ignored", recorded.label);
  return record("focus-window", recorded.label);
}

Result<void> RecordingBackend::closeWindow(WindowId window) {
  // Copied, because the entry is erased before the function ends. If the operation is set to fail,
  // the window stays and no event is raised.
  const std::string label = rec_->windows.at(window).label;
  if (auto ok = record("close-window", label); !ok) return ok;
  rec_->windows.erase(window);
  rec_->events->windowDestroyed(window);
  return {};
}

Result<void> RecordingBackend::startDragging(WindowId window) {
  return record("start-dragging", rec_->windows.at(window).label);
}

Result<void> RecordingBackend::toggleMaximize(WindowId window) {
  auto& recorded = rec_->windows.at(window);
  // A window that is not resizable keeps its state, but the call is logged all the same.
  if (recorded.spec.settings->resizable) recorded.maximised = !recorded.maximised;
  return record("toggle-maximize", recorded.label);
}

Result<void> RecordingBackend::evaluateScript(WindowId window, std::string script) {
  const auto found = rec_->windows.find(window);
  // An unknown window is an ordinary error here and leaves no log entry, whereas the operations
  // that use at() throw.
  if (found == rec_->windows.end()) return fail("no such window");
  found->second.scripts.push_back(std::move(script));
  return record("evaluate-script", found->second.label);
}

// Raises no windowDestroyed events, unlike closeWindow.
void RecordingBackend::destroyAllWindows() {
  (void)record("destroy-all-windows");
  rec_->windows.clear();
}

Result<void> RecordingBackend::openUri(std::string_view uri) {
  if (auto ok = record("open-uri", std::string(uri)); !ok) return ok;
  // Reached only on success, so openedUris leaves out failed attempts that the log does show.
  rec_->openedUris.emplace_back(uri);
  return {};
}

Result<void> RecordingBackend::downloadUri(std::string_view uri) {
  if (auto ok = record("download-uri", std::string(uri)); !ok) return ok;
  rec_->downloadedUris.emplace_back(uri);
  return {};
}

}  // namespace redar::rt::testing
