#include "sync_client.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include <redar/glib/owned.hpp>

#include "service_launcher.hpp"

namespace redar::host::sync {
namespace {

constexpr int kCallTimeoutMs = 25000;
// A start of our own that has not shown its name yet within this time may be tried again.
constexpr gint64 kStartGraceUs = 20 * G_USEC_PER_SEC;

}  // namespace

struct SyncClient::State : std::enable_shared_from_this<SyncClient::State> {
  SyncClientSettings settings;
  Listener onChange;
  glib::ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  glib::ObjectPtr<GDBusProxy> proxy;
  std::string problem;
  struct Session {
    std::string email;
    std::string token;
  };
  // Until the service has taken it: kept while the service was not there to take it, and while it
  // refused it for the folder (another account's), so that the folder picked next gets it.
  std::optional<Session> pendingSession;
  bool pendingEnd = false;  // a sign-out while the service did not run
  bool starting = false;
  gint64 startedAt = 0;

  bool hasOwner() const {
    if (proxy == nullptr) return false;
    const glib::CharPtr owner(g_dbus_proxy_get_name_owner(proxy.get()));
    return owner != nullptr;
  }

  SyncStatus status() const { return fromService(hasOwner(), proxy.get(), problem); }
  void changed() const {
    if (onChange) onChange(status());
  }

  // Async callbacks hold the state weakly: a client gone by then is left alone.
  struct Pending {
    std::weak_ptr<State> state;
    std::string method;
  };

  void call(const char* method, GVariant* parameters) {
    const glib::VariantPtr owned = glib::takeVariant(parameters);
    // A proxy that may not start the service refuses a call while the name has no owner.
    if (!hasOwner()) {
      problem = "Il servizio di sincronizzazione non risponde: riprova tra poco.";
      changed();
      return;
    }
    g_dbus_proxy_call(proxy.get(), method, owned.get(), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                      cancellable.get(), onCallDone, new Pending{weak_from_this(), method});
  }

  static void onCallDone(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    glib::ErrorPtr error;
    const glib::VariantPtr reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, glib::out(error)));
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    const auto self = pending->state.lock();
    if (!self) return;
    const glib::CharPtr name(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
    const std::string_view refusal = name != nullptr ? name.get() : "";
    // A call the service never answered (not there, gone mid-call, no reply in time) is as good as
    // not made: what it carried stays pending for the service's next start.
    const bool unanswered = error && (refusal == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                                      refusal == "org.freedesktop.DBus.Error.NoReply" ||
                                      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                                      g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED) ||
                                      g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
    if (pending->method == "SetSession" && !unanswered && refusal != kOtherAccountError) {
      self->pendingSession.reset();
    }
    if (pending->method == "EndSession" && unanswered && !self->pendingSession) self->pendingEnd = true;
    self->problem = problemText(error.get());
    self->changed();
    // A folder of its own now: the session the old folder refused goes to it.
    if (pending->method == "SetFolder" && !error) self->sendSession();
  }

  void sendSession() {
    if (!pendingSession) return;
    call("SetSession", g_variant_new("(sss)", settings.serviceOrigin.c_str(), pendingSession->email.c_str(),
                                     pendingSession->token.c_str()));
  }

  // Starts the service unless it runs or a start of ours is still under way.
  void ensureRunning() {
    if (hasOwner() || starting || proxy == nullptr) return;
    if (startedAt != 0 && g_get_monotonic_time() - startedAt < kStartGraceUs) return;
    starting = true;
    startedAt = g_get_monotonic_time();
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy.get());
    if (!settings.startThroughManager) {
      startedWithManager(false);
      return;
    }
    settings.startThroughManager(bus, [weak = weak_from_this()](bool started) {
      if (const auto self = weak.lock()) self->startedWithManager(started);
    });
  }

  void startedWithManager(bool started) {
    starting = false;
    if (!started && !hasOwner() && settings.startDetached) settings.startDetached();
  }

  void ownerChanged() {
    if (hasOwner()) {
      startedAt = 0;
      if (pendingSession) {
        sendSession();
      } else if (pendingEnd) {
        pendingEnd = false;
        call("EndSession", nullptr);
      }
    }
    changed();
  }

  static void onOwner(GObject*, GParamSpec*, gpointer data) { static_cast<State*>(data)->ownerChanged(); }
  static void onProperties(GDBusProxy*, GVariant*, GStrv, gpointer data) { static_cast<State*>(data)->changed(); }

  static void onProxy(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
    glib::ErrorPtr error;
    glib::ObjectPtr<GDBusProxy> made(g_dbus_proxy_new_for_bus_finish(result, glib::out(error)));
    const auto self = weak->lock();
    if (!self || made == nullptr) return;  // gone, or no session bus: the status stays unavailable
    self->proxy = std::move(made);
    // The handlers are disconnected with the proxy, which the state outlives.
    g_signal_connect(self->proxy.get(), "notify::g-name-owner", G_CALLBACK(onOwner), self.get());
    g_signal_connect(self->proxy.get(), "g-properties-changed", G_CALLBACK(onProperties), self.get());
    if (!self->hasOwner() &&
        (self->pendingSession || self->pendingEnd || (self->settings.setUpBefore && self->settings.setUpBefore()))) {
      self->ensureRunning();
    }
    self->ownerChanged();
  }
};

SyncClient::SyncClient(SyncClientSettings settings, Listener onChange) : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->onChange = std::move(onChange);
}

SyncClient::~SyncClient() {
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->proxy != nullptr) g_signal_handlers_disconnect_by_data(state_->proxy.get(), state_.get());
}

void SyncClient::start() {
  const auto flags = static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START);
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, flags, nullptr, state_->settings.busName.c_str(), kObjectPath,
                           kInterface, state_->cancellable.get(), State::onProxy, new std::weak_ptr<State>(state_));
}

SyncStatus SyncClient::status() const {
  return state_->status();
}

void SyncClient::handSession(std::string email, std::string token) {
  state_->pendingEnd = false;
  state_->pendingSession = State::Session{std::move(email), std::move(token)};
  if (state_->hasOwner()) {
    state_->sendSession();
  } else {
    state_->ensureRunning();
  }
}

void SyncClient::endSession() {
  state_->pendingSession.reset();
  if (state_->hasOwner()) {
    state_->call("EndSession", nullptr);
  } else {
    // Started to be told: else a service that starts at the next login would sync signed in.
    state_->pendingEnd = true;
    state_->ensureRunning();
  }
}

void SyncClient::syncNow() {
  if (state_->hasOwner()) state_->call("SyncNow", nullptr);
}

void SyncClient::setFolder(const std::string& path) {
  state_->call("SetFolder", g_variant_new("(s)", path.c_str()));
}

void SyncClient::setEnabled(bool enabled) {
  state_->call("SetEnabled", g_variant_new("(b)", enabled ? TRUE : FALSE));
}

void SyncClient::allowMassRemoval() {
  state_->call("AllowMassRemoval", nullptr);
}

SyncClientSettings desktopSettings(std::string identifier, std::string serviceOrigin) {
  SyncClientSettings settings;
  settings.busName = identifier + ".Sync";
  settings.serviceOrigin = std::move(serviceOrigin);
  settings.setUpBefore = [] {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(g_get_user_config_dir()) / "nuvora-redar" / "sync.json",
                                   ignored);
  };
  settings.startThroughManager = startThroughSystemd;
  settings.startDetached = [] { (void)spawnDetached(detachedCommand(), nullptr); };
  return settings;
}

}  // namespace redar::host::sync
