// The setup hook and the status-bar handlers: the menu status item with its menu "Apri Nuvora Redar",
// "Sincronizza ora" and "Esci", and what a menu activation or a click on the item does.
#pragma once

#include <functional>
#include <string_view>

#include "redar/runtime/app.hpp"

namespace redar::host {

// Runs once on the main thread after the window "main" exists: builds the menu status item and
// registers the handlers below. Returns the error of the first step that failed.
rt::Result<void> setupStatusItem(rt::App& app);

// Every custom menu item's activation: `open` brings the window forward, `sync` emits "sync-now"
// with a null payload to every listener, `quit` ends the application with status 0. Ids are compared
// whole and case-sensitively; any other id does nothing.
void handleMenuEvent(rt::App& app, std::string_view itemId);

// The menu status item's events: only the left button's release brings the window forward.
void handleStatusItemEvent(rt::App& app, const rt::StatusItemEvent& event);

// Shows the window "main" and then focuses it, ignoring failures; nothing when there is no such window.
void bringMainWindowForward(rt::App& app);

// The error log of the handlers: standard error, or the sink installed here (a test installs one to
// read the entries).
void setErrorLogSink(std::function<void(std::string_view message)> sink);

}  // namespace redar::host
