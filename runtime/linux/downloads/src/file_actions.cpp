/*
 * Opens files and folders through a launcher function or, for folders, first through the file
 * manager on the session bus. A request passes from show() to onBus() and then onShown(), with one
 * Showing handed along as the callback data. Whichever step ends the request frees it, and a
 * missing bus or a failed call ends in fallBack().
 */
#include <redar/downloads/file_actions.hpp>
#include <redar/glib/owned.hpp>

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace redar::downloads {
namespace {

// Serves as both the bus name and the interface name in the call.
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// One "show in folder" (ShowItems with the file's address) or "show folder" (ShowFolders with the
// folder's) in flight, and the folder's address for the fallback.
struct Showing {
  const char* method;
  UriLauncher launch;
  std::string fileAddress;
  std::string folderAddress;
  void fallBack() const {
    if (launch && !folderAddress.empty()) (void)launch(folderAddress);
  }
};

void onShown(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership back from the call, so the Showing is freed on both returns.
  std::unique_ptr<Showing> showing(static_cast<Showing*>(data));
  // The error is not collected: a null reply is enough to choose the fallback, whatever the cause.
  const glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (reply != nullptr) return;
  showing->fallBack();  // no file manager on the bus, or it refused: open the folder instead
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Showing> showing(static_cast<Showing*>(data));
  const glib::ObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  if (bus == nullptr) {
    showing->fallBack();
    return;
  }
  const char* items[] = {showing->fileAddress.c_str(), nullptr};
  const char* method = showing->method;  // read before the call's arguments release the owner
  g_dbus_connection_call(bus.get(), kFileManager, kFileManagerPath, kFileManager, method,
                         g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onShown,
                         showing.release());
}

void show(Showing* showing) {
  // A path without an address, such as a relative one, ends here without a fallback. No callback
  // will run, so the Showing is freed at once.
  if (showing->fileAddress.empty()) {
    delete showing;
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, showing);
}

}  // namespace

bool launchDefaultForUri(const std::string& uri) {
  glib::ErrorPtr error;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, glib::out(error));
}

std::string fileUri(const std::filesystem::path& path) {
  const glib::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri != nullptr ? uri.get() : "";
}

FileActions desktopFileActions(UriLauncher launch) {
  FileActions actions;
  actions.open = [launch](const std::filesystem::path& file) {
    if (const std::string uri = fileUri(file); !uri.empty() && launch) (void)launch(uri);
  };
  actions.showInFolder = [launch](const std::filesystem::path& file) {
    show(new Showing{"ShowItems", launch, fileUri(file), fileUri(file.parent_path())});
  };
  return actions;
}

void showFolder(const std::filesystem::path& folder, UriLauncher launch) {
  // The folder fills both addresses, so the fallback opens the same folder the file manager was
  // asked for.
  show(new Showing{"ShowFolders", std::move(launch), fileUri(folder), fileUri(folder)});
}

}  // namespace redar::downloads
