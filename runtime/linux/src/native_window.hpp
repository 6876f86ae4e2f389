// A GTK window with its WebKit web view, as the backend keeps it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_backend.hpp"

namespace redar::rt::gtk {

struct LinuxBackend::NativeWindow {
  WindowId id = 0;
  LinuxBackend* backend = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  // The last primary-button press on the web view: a window drag starts from it.
  guint pressButton = 0;
  double pressRootX = 0, pressRootY = 0;
  guint32 pressTime = 0;
};

}  // namespace redar::rt::gtk
