// Desktop notifications for downloads.
#pragma once

#include <functional>
#include <string>

namespace redar::downloads {

struct Notification {
  std::string summary;
  std::string body;
  bool failed = false;
};

using Notifier = std::function<void(const Notification&)>;

// A notifier that sends each notification to org.freedesktop.Notifications on the session bus
// (Notify, asynchronously). Every failure (no bus, no notification server) is ignored. The body is
// escaped when the server announces body markup.
Notifier desktopNotifier(std::string appName, std::string appIcon = {});

}  // namespace redar::downloads
