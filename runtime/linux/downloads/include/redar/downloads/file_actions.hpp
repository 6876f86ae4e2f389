// What the notification of a saved download offers: open the file, or show it in its folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace redar::downloads {

// Hands an address to the system's default handler for it; false when there is none or it fails.
using UriLauncher = std::function<bool(const std::string& uri)>;
bool launchDefaultForUri(const std::string& uri);  // g_app_info_launch_default_for_uri

struct FileActions {
  std::function<void(const std::filesystem::path& file)> open;
  std::function<void(const std::filesystem::path& file)> showInFolder;
};

// open: the file's address through `launch` (its default application). showInFolder: the file
// manager's org.freedesktop.FileManager1 ShowItems on the session bus, asynchronously; when no file
// manager answers (or there is no bus), the folder's address through `launch`.
FileActions desktopFileActions(UriLauncher launch = launchDefaultForUri);

// Opens `folder` in the file manager: org.freedesktop.FileManager1 ShowFolders on the session bus,
// asynchronously; when no file manager answers (or there is no bus), the folder's address through `launch`.
void showFolder(const std::filesystem::path& folder, UriLauncher launch = launchDefaultForUri);

// The address of a local file ("file:///…", percent-encoded); empty when the path is not absolute.
std::string fileUri(const std::filesystem::path& path);

}  // namespace redar::downloads
