// WebKit's own context menu in the app's web views: the page draws its own menu, so WebKit shows
// none, except an editing menu in text fields, in the app's language.
#pragma once

#include <webkit2/webkit2.h>

namespace redar::rt::gtk {

// Handles the view's "context-menu" signal from now on: outside editable content no menu at all;
// in editable content Annulla, Ripeti, Taglia, Copia, Incolla, Elimina and Seleziona tutto, built
// from WebKit's editing actions whatever the system's locale; with the view's developer extras on,
// "Ispeziona elemento" as well, wherever the menu opens.
void replaceWebKitContextMenu(WebKitWebView* view);

}  // namespace redar::rt::gtk
