// One process per application identifier on the session bus, through GApplication's registration:
// the first process owns the identifier; a later one sends the owner an Activate and ends.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "redar/glib/owned.hpp"
#include "redar/runtime/backend.hpp"

namespace redar::rt::gtk {

class SingleInstance {
 public:
  // `anotherStarted` runs on the main loop for each Activate a later start sends.
  explicit SingleInstance(std::function<void()> anotherStarted);
  ~SingleInstance();  // gives the identifier up
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Registers `identifier` on the session bus. Handed: another process owns it and has been sent an
  // Activate. Primary: this process owns it, or there is no bus to register on (or the identifier is
  // not one the bus accepts), so that the application starts normally.
  InstanceClaim claim(const std::string& identifier);

 private:
  static void onActivate(GApplication*, gpointer self);

  std::function<void()> anotherStarted_;
  glib::ObjectPtr<GApplication> application_;
};

}  // namespace redar::rt::gtk
