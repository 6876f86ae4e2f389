// Test hooks of the GTK backend: tests observe the native widgets it creates. Only test harnesses
// include this header; the application starts the backend through makeLinuxBackend().
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "redar/runtime/backend.hpp"

namespace redar::rt::gtk {

struct LinuxBackendTestHooks {
  // Called after a window and its web view are created, before the first load.
  std::function<void(WindowId, GtkWindow*, WebKitWebView*)> windowCreated;
  // Asked about a navigation the runtime refuses; true lets it go ahead (a test puts a document of
  // another origin in the view this way, to see what such a document can and cannot do).
  std::function<bool(const std::string& url)> admitRefusedNavigation;
};

std::unique_ptr<Backend> makeLinuxBackendForTests(LinuxBackendTestHooks hooks);

}  // namespace redar::rt::gtk
