// Downloads for the GTK backend: an address that a page asks to open in a new window is saved into
// the user's download folder (XDG) under the file's own name made unique, with a desktop
// notification when it is saved or has failed.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "gtk_backend.hpp"
#include "redar/downloads/downloader.hpp"

namespace redar::rt::gtk {

class LinuxBackend::NewWindowDownloads {
 public:
  // Downloads through `context`, the web views' own, so that they share its network session.
  // Notifications carry the application's name and its icon, named by `identifier`.
  NewWindowDownloads(WebKitWebContext* context, const std::string& identifier);

  // Starts saving `uri`; refuses every address that is not an absolute http or https one.
  Result<void> start(std::string_view uri);

 private:
  downloads::Downloader downloader_;
};

}  // namespace redar::rt::gtk
