#include "app.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "redar/sync/bus/sync_bus.hpp"
#include "redar/sync/engine/follow.hpp"
#include "redar/sync/engine/synced_folder.hpp"
#include "redar/sync/session_store.hpp"
#include "settings.hpp"

namespace redar::sync::app {

namespace {

namespace fs = std::filesystem;
using bus::MethodRefused;

// The journal's pass state as the bus's State and Message.
void show(bus::SyncProperties& p, const PassStatus& status, const std::string& line) {
  static const char* const kStates[] = {"idle", "syncing", "offline", "held", "error"};
  p.state = kStates[static_cast<int>(status.state)];
  p.message.clear();
  if (status.state == PassState::error) p.message = status.error;
  if (status.state == PassState::held) p.message = line.rfind("held: ", 0) == 0 ? line.substr(6) : line;
  if (status.last_pass_ms) p.last_pass = *status.last_pass_ms;
}

// One folder being followed: its journal, client and follower, and the thread that runs it.
struct Following {
  engine::SyncedFolder synced;
  remote::DriveClient client;
  std::unique_ptr<engine::Follower> follower;
  std::thread thread;

  Following(engine::SyncedFolder s, remote::ClientOptions options, std::string token)
      : synced(std::move(s)), client(std::move(options), std::move(token)) {}
  ~Following() {
    if (follower) follower->stop();
    if (thread.joinable()) thread.join();
  }
};

class App {
 public:
  App(GDBusConnection* connection, GMainLoop* loop) : connection_(connection), loop_(loop) {
    settings_ = load_settings(settings_file());
    bus::SyncMethods methods;
    methods.sync_now = [this] {
      if (following_) following_->follower->sync_now();
    };
    methods.allow_mass_removal = [this] {
      if (following_) following_->follower->allow_mass_removal();
    };
    methods.set_session = [this](const std::string& service, const std::string& email, const std::string& token) {
      set_session(service, email, token);
    };
    methods.end_session = [this] { end_session(); };
    methods.set_folder = [this](const std::string& path) { set_folder(path); };
    methods.set_enabled = [this](bool enabled) {
      Settings next = settings_;
      next.enabled = enabled;
      adopt(next);
    };
    if (connection_) bus_ = std::make_unique<bus::SyncBus>(connection_, methods, properties());
    start();
  }

  ~App() {
    stop();
    if (recheck_) g_source_remove(recheck_);
  }

  void stop() {
    ++generation_;  // what the old follower still posts is stale
    following_.reset();
  }

 private:
  bus::SyncProperties properties() const {
    bus::SyncProperties p = bus_ ? bus_->properties() : bus::SyncProperties{};
    p.folder = settings_.folder;
    p.enabled = settings_.enabled;
    return p;
  }

  void publish(bus::SyncProperties p) {
    p.folder = settings_.folder;
    p.enabled = settings_.enabled;
    if (bus_) bus_->update(p);
  }

  void set_state(const std::string& state, const std::string& message = {}) {
    auto p = properties();
    p.state = state;
    p.message = message;
    publish(p);
  }

  // Saves `next` and follows as it says. The save comes first: when it fails, nothing has changed and
  // the follower that ran goes on.
  void adopt(const Settings& next) {
    save_settings(settings_file(), next);
    settings_ = next;
    start();
  }

  std::optional<std::string> token() const {
    if (settings_.service.empty() || settings_.email.empty()) return std::nullopt;
    return open_session_store()->load(SessionKey::of(settings_.service, settings_.email));
  }

  // Follows the folder of the settings, if sync is on and a session is kept; else shows why not.
  // Never throws: it runs from the main loop's timer too, where nothing may escape into GLib.
  void start() {
    stop();
    if (recheck_) g_source_remove(recheck_), recheck_ = 0;
    if (!settings_.enabled) return set_state("off");
    try {
      const auto kept = token();
      if (!kept) return set_state("signed-out");
      fs::create_directories(settings_.folder);
      const SyncIdentity identity = engine::identity_for(settings_.folder, settings_.service, settings_.email);
      auto synced = engine::open_synced(settings_.folder, identity);
      auto p = properties();
      p.conflicts = static_cast<std::uint32_t>(synced.journal.conflict_copies().size());
      if (const auto last = synced.journal.status().last_pass_ms) p.last_pass = *last;
      publish(p);
      remote::ClientOptions options;
      options.origin = identity.service;
      following_ = std::make_unique<Following>(std::move(synced), options, *kept);
      following_->follower = std::make_unique<engine::Follower>(following_->synced.journal, following_->client,
                                                                following_->synced.folder, events());
      following_->thread = std::thread([this, generation = generation_, follower = following_->follower.get()] {
        try {
          follower->run();
        } catch (const std::exception& e) {
          // The journal failed under the follower: an error, tried again as any other.
          post([this, generation, what = std::string(e.what())] {
            if (generation == generation_) fail(what);
          });
        }
      });
    } catch (const JournalBusy&) {
      following_.reset();
      fail("another redar-sync is syncing " + settings_.folder);
    } catch (const std::exception& e) {
      following_.reset();
      fail(e.what());
    }
  }

  // Shows the error and tries again in 30 s (a folder that comes back, a journal let go).
  void fail(const std::string& message) {
    set_state("error", message);
    recheck_ = g_timeout_add_seconds(
        30,
        [](gpointer self) {
          auto* app = static_cast<App*>(self);
          app->recheck_ = 0;
          app->start();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // What the follower's thread hears, carried to the main loop's thread.
  engine::FollowEvents events() {
    const auto generation = generation_;
    const Journal* journal = &following_->synced.journal;
    engine::FollowEvents e;
    e.state = [this, generation, journal](const PassStatus& status, const std::string& line) {
      const auto conflicts = static_cast<std::uint32_t>(journal->conflict_copies().size());
      post([this, generation, status, line, conflicts] {
        if (generation != generation_) return;
        auto p = properties();
        show(p, status, line);
        p.conflicts = conflicts;
        publish(p);
      });
    };
    e.conflict = [this](const ConflictCopy& copy) {
      const std::string body = copy.copy.str();
      post([this, body] {
        if (connection_) bus::notify(connection_, "Copia in conflitto", body);
      });
    };
    return e;
  }

  // Queues `work` for the main loop, always: never run inline on the calling thread (which may hold
  // the context before the loop runs, or while the app is going away).
  void post(std::function<void()> work) {
    auto* task = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_loop_get_context(loop_));
    g_source_unref(source);
  }

  void set_session(const std::string& service, const std::string& email, const std::string& token) {
    if (service.empty() || email.empty() || token.empty())
      throw MethodRefused("BadSession", "SetSession needs a service, an e-mail address and a token");
    const std::string key_email = SessionKey::of(service, email).email;
    try {
      fs::create_directories(settings_.folder);
      engine::identity_for(settings_.folder, service, key_email);
    } catch (const engine::FolderRefused& e) {
      throw MethodRefused("OtherAccount", e.what());
    }
    open_session_store()->save(SessionKey::of(service, key_email), token);
    Settings next = settings_;
    next.service = service;
    next.email = key_email;
    adopt(next);
  }

  // Forgetting comes first: when the store refuses, the session and its follower stay as they were.
  void end_session() {
    if (!settings_.service.empty() && !settings_.email.empty())
      open_session_store()->forget(SessionKey::of(settings_.service, settings_.email));
    start();
  }

  void set_folder(const std::string& path) {
    const fs::path folder(path);
    if (!folder.is_absolute()) throw MethodRefused("BadFolder", path + " is not an absolute path");
    try {
      engine::refuse_own_folders(folder);
    } catch (const engine::FolderRefused& e) {
      throw MethodRefused("BadFolder", e.what());
    }
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
      throw MethodRefused("BadFolder", path + " is not a folder");
    fs::create_directories(folder, ec);
    if (ec) throw MethodRefused("BadFolder", path + ": " + ec.message());
    Settings next = settings_;
    next.folder = folder.lexically_normal().string();
    adopt(next);
  }

  GDBusConnection* connection_;
  GMainLoop* loop_;
  Settings settings_;
  std::unique_ptr<bus::SyncBus> bus_;
  std::unique_ptr<Following> following_;
  std::uint64_t generation_ = 0;
  guint recheck_ = 0;
};

}  // namespace

int run_app() {
  // main() blocked SIGTERM and SIGINT in every thread before any could start: they are read here,
  // from a signalfd the main loop watches, and end the loop.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) {
    std::cerr << "redar-sync: cannot watch for signals\n";
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    std::cerr << "redar-sync: no session bus (" << (error ? error->message : "?") << "); syncing without it\n";
    g_clear_error(&error);
  }
  const guint signal_watch = g_unix_fd_add(
      signal_fd, G_IO_IN,
      [](gint fd, GIOCondition, gpointer loop) -> gboolean {
        signalfd_siginfo taken;
        while (::read(fd, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {}
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_CONTINUE;
      },
      loop);
  int code = 0;
  try {
    App app(connection, loop);
    g_main_loop_run(loop);
  } catch (const std::exception& e) {
    std::cerr << "redar-sync: " << e.what() << "\n";
    code = 1;
  }
  g_source_remove(signal_watch);
  ::close(signal_fd);
  if (connection) g_object_unref(connection);
  g_main_loop_unref(loop);
  return code;
}

}  // namespace redar::sync::app
