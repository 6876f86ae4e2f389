// Downloads of http and https addresses into the user's download folder through WebKitGTK, each
// under a unique name, with a desktop notification when it is saved or has failed.
#pragma once

#include <redar/downloads/file_actions.hpp>
#include <redar/downloads/notifications.hpp>
#include <redar/glib/owned.hpp>

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

namespace redar::downloads {

struct Result {
  bool ok = false;
  std::string url;
  std::filesystem::path file;  // where the file was saved (empty on failure)
  std::string error;           // why it failed (empty on success)
};

// The user-visible texts, Italian. A saved file's notification offers "Apri" (the file's default
// application) and "Mostra nella cartella" (its folder); a click on the notification opens the file.
// Without `actions` it offers none.
Notification savedNotification(const std::filesystem::path& file, const FileActions& actions = {});
Notification failedNotification(const std::string& name);

class Downloader {
 public:
  // Downloads through `context` (the web views' context, so they share its network session).
  // `directory` empty: downloadDirectory() at each download; otherwise that folder. `actions` are
  // what a saved file's notification offers.
  Downloader(WebKitWebContext* context, Notifier notifier, std::filesystem::path directory = {},
             FileActions actions = desktopFileActions());
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Starts downloading `url`. Returns false and calls `done` at once (without a notification)
  // when the address is not http or https. Otherwise the download runs on the main loop and
  // `done` is called once at its end, after the notification. A download in flight continues
  // when the Downloader is destroyed.
  bool start(const std::string& url, std::function<void(const Result&)> done = {});

 private:
  glib::ObjectPtr<WebKitWebContext> context_;
  Notifier notifier_;
  std::filesystem::path directory_;
  FileActions actions_;
};

}  // namespace redar::downloads
