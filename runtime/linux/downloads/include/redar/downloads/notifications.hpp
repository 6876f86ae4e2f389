// Desktop notifications for downloads, with the actions the user can invoke on them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace redar::downloads {

struct NotificationAction {
  std::string key;  // "default": a click on the notification itself
  std::string label;
};

struct Notification {
  std::string summary;
  std::string body;
  bool failed = false;
  std::vector<NotificationAction> actions{};
  // Called on the main loop with the key of each action the user invokes while it is shown.
  std::function<void(const std::string& key)> activated{};
};

using Notifier = std::function<void(const Notification&)>;

// A notifier that sends each notification to org.freedesktop.Notifications on the session bus
// (Notify, asynchronously). Every failure (no bus, no notification server) is ignored. The body is
// escaped when the server announces body markup; the actions are offered when it announces actions,
// and its ActionInvoked signals for this notification reach `activated` until it is closed.
Notifier desktopNotifier(std::string appName, std::string appIcon = {});

}  // namespace redar::downloads
