#include "status_item.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace redar::host {
namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kSyncEvent = "sync-now";

std::function<void(std::string_view)>& errorLogSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

// Entries go to standard error unless a sink is installed.
void logError(std::string_view message) {
  if (const auto& sink = errorLogSink()) {
    sink(message);
  } else {
    std::fprintf(stderr, "[ERROR] %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
  }
}

// The identifier of the item the runtime creates from the configuration, if it does: that item has
// no handler of its own, so its events are not the menu status item's.
std::optional<std::string> configuredItemId(const rt::App& app) {
  const auto& settings = app.context().config.statusItem;
  if (!settings) return std::nullopt;
  return settings->itemId();
}

}  // namespace

void setErrorLogSink(std::function<void(std::string_view)> sink) {
  errorLogSink() = std::move(sink);
}

void bringMainWindowForward(rt::App& app) {
  rt::Window* window = app.getWindow(kMainWindow);
  if (window == nullptr) return;
  (void)window->show();
  (void)window->focus();  // whatever showing gave: focus decides for itself whether it applies
}

void handleMenuEvent(rt::App& app, std::string_view itemId) {
  if (itemId == "open") {
    bringMainWindowForward(app);
  } else if (itemId == "sync") {
    // The window is only a precondition: the event goes to every listener, not to the window alone.
    if (app.getWindow(kMainWindow) == nullptr) return;
    (void)app.emit(kSyncEvent, nullptr);
  } else if (itemId == "quit") {
    // The exit request goes through the event loop, which then ends in order and cleans up. When
    // the loop cannot take it any more, the clean-up runs here and the process ends at once.
    auto delivered = app.backend().postToLoop([&app] { app.requestExit(0); });
    if (!delivered) {
      logError("failed to exit: " + delivered.error().message);
      app.cleanup();
      rt::App::exitNow(0);
    }
  }
}

void handleStatusItemEvent(rt::App& app, const rt::StatusItemEvent& event) {
  const bool leftRelease = event.kind == rt::StatusItemEvent::Kind::Click &&
                           event.button == rt::StatusItemEvent::Button::Left && !event.buttonDown;
  if (leftRelease) bringMainWindowForward(app);
}

rt::Result<void> setupStatusItem(rt::App& app) {
  rt::StatusItemDescription item;  // no id: the runtime gives the item one of its own
  item.menu = std::vector<rt::MenuItemDescription>{
      {"open", "Apri Nuvora Redar", true},
      {"sync", "Sincronizza ora", true},
      {"quit", "Esci", true},
  };
  item.tooltip = "Nuvora Redar";
  item.showMenuOnLeftClick = true;  // a left press opens the menu, as a right press does

  // The handlers are registered once the item exists: a failed build leaves nothing behind.
  if (auto created = app.createStatusItem(item); !created) return created.error();
  app.onMenuEvent(handleMenuEvent);
  app.onStatusItemEvent([configured = configuredItemId(app)](rt::App& target, const rt::StatusItemEvent& event) {
    if (configured && event.itemId == *configured) return;
    handleStatusItemEvent(target, event);
  });
  return {};
}

}  // namespace redar::host
