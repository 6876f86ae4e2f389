// The platform seam: everything the core needs from a windowing system and its web view.
// A backend calls back into the core only through BackendEvents, always on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redar/runtime/bridge.hpp"
#include "redar/runtime/config.hpp"
#include "redar/runtime/content.hpp"
#include "redar/runtime/result.hpp"

namespace redar::rt {

using WindowId = std::uint64_t;
using StatusItemId = std::uint64_t;

// A script run at document start in the top frame of every document of the window's script origin.
struct PageScript {
  std::string name;
  std::string source;
};

struct WindowSpec {
  const WindowSettings* settings = nullptr;
  std::string url;                  // absolute URL the web view loads
  std::string scheme;               // the internal scheme the web view serves through BackendEvents
  std::vector<PageScript> scripts;  // in injection order: the bridge first
  std::string scriptOrigin;         // the only origin whose documents get the scripts (no other document does)
  std::string messageChannel;       // name of the page-to-host channel
  const RgbaImage* icon = nullptr;  // default window icon
  std::string identifier;           // application identifier: names the persistent data directories
};

struct MenuItemDescription {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct StatusItemDescription {
  std::string id;
  std::optional<RgbaImage> image;
  bool imageIsTemplate = false;  // only the image's alpha counts, tinted by the system
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  std::optional<std::vector<MenuItemDescription>> menu;
  bool showMenuOnLeftClick = true;
};

struct StatusItemEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  std::string itemId;
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool buttonDown = false;  // for clicks: pressed (true) or released (false)
  double x = 0, y = 0;      // pointer position in screen coordinates
};

// Calls from a backend into the core. All happen on the main thread, inside the event loop.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  virtual ContentResponse contentRequested(WindowId window, std::string_view url) = 0;
  // A message on the page-to-host channel. It is judged by the window's committed document (the
  // last pageCommitted), never by an address the view shows while a new load has not committed yet.
  virtual void bridgeMessage(WindowId window, std::string message, BridgeResponder responder) = 0;
  // A new document in the window's top frame: the address it was committed with.
  virtual void pageCommitted(WindowId window, std::string_view url) = 0;
  // Whether a navigation of a frame of the window to `url` may go ahead; a refused one does nothing.
  virtual bool navigationRequested(WindowId window, std::string_view url) = 0;
  virtual void windowDestroyed(WindowId window) = 0;
  virtual void menuActivated(std::string_view itemId) = 0;
  virtual void statusItemEvent(const StatusItemEvent& event) = 0;
  virtual void newWindowRequested(WindowId window, std::string url) = 0;
  virtual void quitRequested() = 0;  // the default application menu's Quit or a system termination
  // Another start of this application found it running and handed over to it (claimSingleInstance).
  virtual void anotherInstanceStarted() = 0;
};

// The outcome of claiming the application's identifier for this process.
enum class InstanceClaim {
  Primary,  // this process is the application's instance (also when the system offers no register)
  Handed,   // an instance was already running and has been told of this start; this one ends
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Building the application, in this order.
  virtual Result<void> createEventLoop(BackendEvents& events) = 0;
  virtual Result<void> installDefaultMenu(const PackageDescription& package) = 0;
  // Registers `identifier` as running, so that one process per user session runs the application.
  // When another process holds it, that process receives anotherInstanceStarted and the answer is
  // Handed. A system without such a register (no session bus) answers Primary.
  virtual Result<InstanceClaim> claimSingleInstance(std::string_view identifier) = 0;

  // Status items. A backend without a status area keeps the item and answers success.
  virtual Result<StatusItemId> createStatusItem(const StatusItemDescription& description) = 0;
  virtual Result<void> setStatusItemMenu(StatusItemId item, const std::vector<MenuItemDescription>& menu) = 0;
  virtual Result<void> removeStatusItem(StatusItemId item) = 0;

  // Runs the loop; calls `launched` once the system reports that launching finished. Returns the
  // exit status once the loop has ended.
  virtual int runLoop(std::function<void()> launched) = 0;
  // Ends the loop with the status (no code: 0). Safe to call from the loop's own callbacks.
  virtual void quitLoop(std::optional<int> status) = 0;
  // Queues a function to the loop from any thread; fails once the loop can no longer take it.
  virtual Result<void> postToLoop(std::function<void()> task) = 0;

  // Windows with their web view.
  virtual Result<WindowId> createWindow(const WindowSpec& spec) = 0;
  virtual Result<void> showWindow(WindowId window) = 0;
  virtual Result<void> focusWindow(WindowId window) = 0;  // only when visible and not minimised
  virtual Result<void> closeWindow(WindowId window) = 0;
  virtual Result<void> startDragging(WindowId window) = 0;
  virtual Result<void> toggleMaximize(WindowId window) = 0;
  virtual Result<void> evaluateScript(WindowId window, std::string script) = 0;
  virtual void destroyAllWindows() = 0;  // exit-time clean-up

  // The system's default handler for an address.
  virtual Result<void> openUri(std::string_view uri) = 0;

  // Saves an http or https address into the user's download folder under a name of its own, and
  // tells the user when the file is saved or the download failed. Returns once it has started.
  virtual Result<void> downloadUri(std::string_view uri) = 0;
};

}  // namespace redar::rt
