// The download path of the GTK backend: new-window requests saved into the user's download folder.
#include "new_window_downloads.hpp"

#include <memory>
#include <string>

#include "redar/downloads/notifications.hpp"

namespace redar::rt::gtk {
namespace {

std::string applicationName(const std::string& identifier) {
  const char* name = g_get_application_name();
  return name != nullptr && *name != '\0' ? name : identifier;
}

}  // namespace

// No folder of its own: the user's download folder (XDG) is looked up again at every download.
LinuxBackend::NewWindowDownloads::NewWindowDownloads(WebKitWebContext* context, const std::string& identifier)
    : downloader_(context, downloads::desktopNotifier(applicationName(identifier), identifier)) {}

Result<void> LinuxBackend::NewWindowDownloads::start(std::string_view uri) {
  // The outcome reaches the user as a notification; nothing else waits for it.
  if (!downloader_.start(std::string(uri))) return fail("only http and https addresses are downloaded");
  return {};
}

void LinuxBackend::startDownloads(const std::string& identifier) {
  if (downloads_ == nullptr && webContext_ != nullptr) {
    downloads_ = std::make_shared<NewWindowDownloads>(webContext_.get(), identifier);
  }
}

Result<void> LinuxBackend::downloadUri(std::string_view uri) {
  if (downloads_ == nullptr) return fail("no web view has been created to download with");
  return downloads_->start(uri);
}

}  // namespace redar::rt::gtk
