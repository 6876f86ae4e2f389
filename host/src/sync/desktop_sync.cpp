/*
 * Puts the page's sync commands and one SyncClient behind a shared Desktop. addDesktopSync gives
 * that Desktop both to the command service and to the setup hook, so they work on the same client.
 * The command map is built before any client exists, and its handlers answer with a failure until
 * the hook has run attach. From then on commands go down to the client, while status changes come
 * back through its listener and are emitted to the pages.
 */
#include "desktop_sync.hpp"

#include <map>
#include <memory>
#include <utility>

#include <redar/downloads/file_actions.hpp>

#include "folder_chooser.hpp"
#include "page_arguments.hpp"
#include "sync_client.hpp"

namespace redar::host::sync {
namespace {

using Commands = std::map<std::string, rt::CommandHandler, std::less<>>;

constexpr const char* kStateEvent = "sync-state";
constexpr const char* kSyncNowEvent = "sync-now";
constexpr std::size_t kMaxEmail = 320;
constexpr std::size_t kMaxToken = 4096;

struct Desktop {
  SyncClientSettings settings;
  rt::App* app = nullptr;
  std::unique_ptr<SyncClient> client;

  // The order matters: the listener emits through `app`, and the event handler uses `client`, so
  // both are set before start() begins the asynchronous connection. The lambdas hold a bare
  // `this`, so the Desktop must stay at one address; the shared pointers in the service and the
  // hook keep it there.
  void attach(rt::App& running) {
    app = &running;
    client = std::make_unique<SyncClient>(settings, [this](const SyncStatus& status) {
      if (app != nullptr) (void)app->emit(kStateEvent, toJson(status));
    });
    app->listen(kSyncNowEvent, [this](const rt::HostEvent&) { client->syncNow(); });
    client->start();
  }

  // A command that reaches the client once it is attached.
  template <class Action>
  rt::CommandHandler withClient(Action action) {
    // The client is looked up when the command runs, not when the map is built, because commands()
    // is called while `client` is still null.
    return [this, action](rt::CommandContext&, const nlohmann::json& payload) -> rt::Result<nlohmann::json> {
      if (client == nullptr) return rt::fail("sync is not set up yet");
      return action(*client, payload);
    };
  }

  Commands commands() {
    // Adapts a call without arguments or result: the payload is ignored and the answer is JSON
    // null. That answer says the request was passed on, not that the service carried it out; a
    // refusal shows later in the status's `problem`.
    const auto none = [](auto call) {
      return [call](SyncClient& sync, const nlohmann::json&) -> rt::Result<nlohmann::json> {
        call(sync);
        return nlohmann::json();
      };
    };
    return {
        {"state", withClient([](SyncClient& sync, const nlohmann::json&) -> rt::Result<nlohmann::json> {
           return toJson(sync.status());
         })},
        {"set-session", withClient([](SyncClient& sync, const nlohmann::json& payload) -> rt::Result<nlohmann::json> {
           // Both arguments are checked before handSession, so a bad token leaves an already
           // pending session untouched.
           auto email = textArgument(payload, "email", kMaxEmail);
           if (!email) return email.error();
           auto token = textArgument(payload, "token", kMaxToken);
           if (!token) return token.error();
           sync.handSession(std::move(*email), std::move(*token));
           return nlohmann::json();
         })},
        {"end-session", withClient(none([](SyncClient& sync) { sync.endSession(); }))},
        {"sync-now", withClient(none([](SyncClient& sync) { sync.syncNow(); }))},
        {"allow-mass-removal", withClient(none([](SyncClient& sync) { sync.allowMassRemoval(); }))},
        {"set-enabled", withClient([](SyncClient& sync, const nlohmann::json& payload) -> rt::Result<nlohmann::json> {
           // The tests run from left to right: the key must be known to exist before the const
           // operator[] reads it, which has no defined result for a missing key.
           if (!payload.is_object() || !payload.contains("enabled") || !payload["enabled"].is_boolean()) {
             return rt::fail("missing boolean argument 'enabled'");
           }
           sync.setEnabled(payload["enabled"].get<bool>());
           return nlohmann::json();
         })},
        {"choose-folder", withClient(none([](SyncClient& sync) {
           // The client outlives the chooser: both live until the application ends.
           chooseFolder(sync.status().folder, [&sync](const std::string& path) { sync.setFolder(path); });
         }))},
        {"open-folder", withClient([](SyncClient& sync, const nlohmann::json&) -> rt::Result<nlohmann::json> {
           const auto folder = sync.status().folder;
           // The folder is also empty while the service is not running, since the status then
           // carries default values.
           if (folder.empty()) return rt::fail("the sync service names no folder");
           downloads::showFolder(folder);
           return nlohmann::json();
         })},
    };
  }
};

class SyncCommands final : public rt::HostService {
 public:
  explicit SyncCommands(std::shared_ptr<Desktop> desktop)
      : desktop_(std::move(desktop)), commands_(desktop_->commands()) {}
  std::string_view area() const override { return "sync"; }
  rt::Result<void> initialise(const nlohmann::json&) override { return {}; }
  const Commands& commands() const override { return commands_; }

 private:
  // Declared before commands_, because members are initialised in this order and commands_ is
  // built through desktop_.
  std::shared_ptr<Desktop> desktop_;
  Commands commands_;
};

}  // namespace

void addDesktopSync(RunParts& parts, std::string identifier, std::string serviceOrigin) {
  auto desktop = std::make_shared<Desktop>();
  desktop->settings = desktopSettings(std::move(identifier), std::move(serviceOrigin));
  parts.services.push_back(std::make_unique<SyncCommands>(desktop));
  // Wraps the hook already in `parts`, such as setupStatusItem from defaultParts. A hook assigned
  // after this call would replace the wrapper, and the client would never be attached.
  parts.setupHook = [desktop, next = std::move(parts.setupHook)](rt::App& app) -> rt::Result<void> {
    desktop->attach(app);
    return next ? next(app) : rt::Result<void>{};
  };
}

}  // namespace redar::host::sync
