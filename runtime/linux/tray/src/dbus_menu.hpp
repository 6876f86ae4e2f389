// A flat, unchanging menu exported over com.canonical.dbusmenu. Entry i of the list has the
// DBusMenu id i + 1; id 0 is the root that holds them all.
#pragma once

#include <redar/glib/owned.hpp>
#include <redar/tray/status_item.hpp>

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace redar::tray {

class DbusMenu {
 public:
  DbusMenu(std::vector<MenuEntry> entries, std::function<void(const std::string&)> onActivated);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Exports the menu at `path`; false with *error set when GDBus refuses.
  bool exportOn(GDBusConnection* connection, const char* path, GError** error);
  void unexport();

  // Handlers of the interface, public for the GDBus trampolines in the .cpp.
  void handleCall(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* property(const char* name) const;

 private:
  // One per method of com.canonical.dbusmenu: each reads its arguments and answers the call.
  void getLayout(GVariant* params, GDBusMethodInvocation* invocation);
  void getGroupProperties(GVariant* params, GDBusMethodInvocation* invocation);
  void getProperty(GVariant* params, GDBusMethodInvocation* invocation);
  void onEvent(GVariant* params, GDBusMethodInvocation* invocation);
  void onEventGroup(GVariant* params, GDBusMethodInvocation* invocation);
  void aboutToShow(GVariant* params, GDBusMethodInvocation* invocation);
  void aboutToShowGroup(GVariant* params, GDBusMethodInvocation* invocation);

  bool exists(int32_t id) const;
  GVariant* properties(int32_t id, GVariant* names) const;
  GVariant* layoutNode(int32_t id, int32_t depth, GVariant* names) const;
  // Applies one event; returns the entry id to report when it is an enabled entry's "clicked".
  const std::string* event(int32_t id, const char* eventId) const;
  void activate(const std::vector<std::string>& ids) const;

  std::vector<MenuEntry> entries_;
  std::function<void(const std::string&)> onActivated_;
  glib::ObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
};

}  // namespace redar::tray
