// The desktop's own folder chooser (GtkFileChooserNative: the portal's where one runs, else GTK's
// dialog), over the application's active window.
#pragma once

#include <functional>
#include <string>

namespace redar::host::sync {

// Opens the chooser at `current` (when it exists) and calls `chosen` with the absolute path the
// user picked; nothing when the chooser is cancelled. Returns at once.
void chooseFolder(const std::string& current, std::function<void(const std::string& path)> chosen);

}  // namespace redar::host::sync
