// The single-instance register of the GTK backend (GApplication on the session bus).
#include "single_instance.hpp"

#include <cstdio>
#include <utility>

#include "gtk_backend.hpp"

namespace redar::rt::gtk {

SingleInstance::SingleInstance(std::function<void()> anotherStarted) : anotherStarted_(std::move(anotherStarted)) {}

SingleInstance::~SingleInstance() {
  // Releasing the application unexports its object and gives the bus name up.
  if (application_ != nullptr) g_signal_handlers_disconnect_by_data(application_.get(), this);
}

void SingleInstance::onActivate(GApplication*, gpointer self) {
  static_cast<SingleInstance*>(self)->anotherStarted_();
}

InstanceClaim SingleInstance::claim(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str())) {
    std::fprintf(stderr, "single instance: '%s' is not an application identifier; not registered\n",
                 identifier.c_str());
    return InstanceClaim::Primary;
  }
  // The application is only registered, never run: the backend's own loop dispatches its calls.
  glib::ObjectPtr<GApplication> application(g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  glib::ErrorPtr error;
  if (!g_application_register(application.get(), nullptr, glib::out(error))) {
    // No session bus: nothing can tell two starts apart, so this one runs.
    return InstanceClaim::Primary;
  }
  if (g_application_get_is_remote(application.get())) {
    // Another process owns the identifier: ask it to come forward, make sure the request has left
    // before this process ends, and hand over.
    g_application_activate(application.get());
    if (GDBusConnection* bus = g_application_get_dbus_connection(application.get())) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return InstanceClaim::Handed;
  }
  application_ = std::move(application);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(onActivate), this);
  return InstanceClaim::Primary;
}

Result<InstanceClaim> LinuxBackend::claimSingleInstance(std::string_view identifier) {
  singleInstance_ = std::make_unique<SingleInstance>([this] {
    if (events_ != nullptr) events_->anotherInstanceStarted();
  });
  const InstanceClaim claim = singleInstance_->claim(std::string(identifier));
  if (claim == InstanceClaim::Handed) singleInstance_.reset();
  return claim;
}

}  // namespace redar::rt::gtk
