// An in-memory backend that records every operation in order, for unit tests of start-up, handlers
// and exit paths. Its loop runs the launch, then the queued steps, until an exit is requested.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "redar/runtime/backend.hpp"

namespace redar::rt::testing {

struct RecordedWindow {
  WindowId id;
  std::string label;
  WindowSpec spec;
  bool visible = true;
  bool minimised = false;
  bool maximised = false;
  std::vector<std::string> scripts;  // evaluated scripts, in order
  std::string committedUrl;          // the address of the document last committed
};

struct BridgeOutcome {
  std::optional<std::string> reply;           // reply JSON
  std::optional<std::string> transportError;  // message could not be read
};

// Shared between the backend (owned by the application) and the test.
struct Recording {
  std::vector<std::string> log;   // "create-event-loop", "create-window main", …
  std::set<std::string> failing;  // operation names that answer an error
  std::map<WindowId, RecordedWindow> windows;
  std::vector<StatusItemDescription> statusItems;
  std::vector<std::string> openedUris;
  std::vector<std::string> downloadedUris;
  bool anotherInstanceRunning = false;      // claimSingleInstance answers Handed
  std::deque<std::function<void()>> steps;  // run by the loop after launch, one at a time
  BackendEvents* events = nullptr;
  bool loopRunning = false;
  std::optional<int> exitStatus;

  // Helpers that act as the system would, from inside the loop.
  WindowId windowId(const std::string& label) const;
  void closeWindow(const std::string& label);
  void commitPage(const std::string& label, const std::string& url);
  // The document at `pageUrl` sends the message: committed first unless it is the current document.
  BridgeOutcome sendBridgeMessage(const std::string& label, const std::string& pageUrl, const std::string& message);
  // The message arrives with whatever document is committed now.
  BridgeOutcome sendBridgeMessage(const std::string& label, const std::string& message);
  bool navigate(const std::string& label, const std::string& url);  // whether the core lets it go ahead
};

class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(std::shared_ptr<Recording> recording) : rec_(std::move(recording)) {}

  Result<void> createEventLoop(BackendEvents& events) override;
  Result<void> installDefaultMenu(const PackageDescription& package) override;
  Result<InstanceClaim> claimSingleInstance(std::string_view identifier) override;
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

 private:
  Result<void> record(const std::string& operation, const std::string& detail = {});
  std::shared_ptr<Recording> rec_;
  WindowId nextWindow_ = 1;
  StatusItemId nextItem_ = 1;
};

}  // namespace redar::rt::testing
