// `redar-sync run --app` on a private session bus, against the real service: its properties follow
// the passes, each method does what it says, a second process finds the name taken and syncs
// anyway, and a conflict copy makes one notification. The tests run under dbus-run-session.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "digests.hpp"
#include "redar/sync/bus/sync_bus.hpp"
#include "redar/sync/session_store.hpp"
#include "redar/sync/state_dir.hpp"
#include "run_fixture.hpp"

namespace redar::sync::app::testing {
namespace {

namespace fs = std::filesystem;
using engine::testing::RunOnce;
using redar::testing::sha256_hex;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A process with its own home: config, state, data (its trash) and home folders under `root`.
pid_t spawn(const std::vector<std::string>& args, const fs::path& root) {
  for (const char* sub : {"config", "state", "data", "home"}) fs::create_directories(root / sub);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err = ::open((root / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    std::vector<char*> argv;
    auto copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

class SyncApp : public RunOnce {
 protected:
  SyncApp() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) throw std::runtime_error("no session bus: run the tests under dbus-run-session");
    watch_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", bus::object_path().c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self) {
          GVariant* changed = g_variant_get_child_value(parameters, 1);
          const char* state = nullptr;
          if (g_variant_lookup(changed, "State", "&s", &state)) static_cast<SyncApp*>(self)->states_.push_back(state);
          g_variant_unref(changed);
        },
        this, nullptr);
  }
  ~SyncApp() override {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    g_dbus_connection_signal_unsubscribe(bus_, watch_);
    g_object_unref(bus_);
  }

  fs::path root() const { return dir_ / "app"; }
  fs::path app_folder() const { return root() / "home" / "Nuvora Redar"; }

  // Starts `redar-sync run --app` and waits until it owns its name.
  pid_t start_app(const fs::path& where) {
    const pid_t pid = spawn({REDAR_SYNC_BINARY, "run", "--app"}, where);
    pids_.push_back(pid);
    return pid;
  }
  void start_owner() {
    start_app(root());
    ASSERT_TRUE(until([&] { return owned(); })) << slurp(root() / "err");
  }
  bool owned() {
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", bus::bus_name().c_str()),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) g_variant_get(reply, "(b)", &has), g_variant_unref(reply);
    return has;
  }

  // Calls a method; returns "" or the D-Bus error's name.
  std::string call(const char* method, GVariant* parameters = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, bus::bus_name().c_str(), bus::object_path().c_str(),
                                                  bus::interface_name().c_str(), method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (!error) return "";
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string out = name ? name : error->message;
    g_free(name);
    g_error_free(error);
    return out;
  }
  GVariant* property(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, bus::bus_name().c_str(), bus::object_path().c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", bus::interface_name().c_str(), name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string text(const char* name) {
    GVariant* value = property(name);
    if (!value) return "(none)";
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
  }
  template <class T>
  T number(const char* name, const char* format) {
    GVariant* value = property(name);
    T out{};
    if (value) g_variant_get(value, format, &out), g_variant_unref(value);
    return out;
  }
  std::string state() { return text("State"); }

  // Pumps this thread's bus signals until `holds` or `limit`.
  template <class Check>
  bool until(const Check& holds, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (g_main_context_iteration(nullptr, FALSE)) {}
      if (holds()) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  bool state_becomes(const std::string& wanted, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return until([&] { return state() == wanted; }, limit);
  }
  // Whether PropertiesChanged told of `wanted` since the last clear.
  bool told(const std::string& wanted) {
    return until([&] { return std::find(states_.begin(), states_.end(), wanted) != states_.end(); });
  }

  void sign_in() {
    ASSERT_EQ(call("SetSession", g_variant_new("(sss)", service.origin().c_str(), email.c_str(), token.c_str())), "");
    ASSERT_TRUE(state_becomes("idle")) << state() << " " << text("Message");
  }

  std::optional<std::string> drive_hash(const std::string& path) {
    const auto tree = drive_tree();
    const auto found = tree.find(path);
    if (found == tree.end()) return std::nullopt;
    return found->second.item.hash;
  }

  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  std::vector<std::string> states_;
  std::vector<pid_t> pids_;
};

// Signed out at first; SetSession keeps the token in the store and the service and e-mail in the
// settings, makes the default folder and syncs it; SyncNow makes a pass though nothing changed;
// another account for this folder is refused; SetEnabled(false) is off with no passes; SetFolder
// syncs another folder and refuses a path that is not one; EndSession
// forgets the token and stops, the folder and journal staying. SIGTERM ends it with exit 0.
TEST_F(SyncApp, PropertiesFollowThePassesAndEachMethodDoesWhatItSays) {
  start_owner();
  EXPECT_EQ(state(), "signed-out");
  EXPECT_EQ(text("Folder"), app_folder().string());
  EXPECT_EQ(number<std::int64_t>("LastPass", "x"), 0);

  sign_in();
  EXPECT_TRUE(told("syncing"));
  EXPECT_TRUE(fs::exists(app_folder() / ".redar-sync"));
  const auto first_pass = number<std::int64_t>("LastPass", "x");
  EXPECT_GT(first_pass, 0);
  const auto settings = nlohmann::json::parse(slurp(root() / "config" / "nuvora-redar" / "sync.json"));
  EXPECT_EQ(settings.at("service"), service.origin());
  EXPECT_EQ(settings.at("email"), email);
  EXPECT_EQ(settings.at("enabled"), true);
  EXPECT_EQ(settings.dump().find(token), std::string::npos);
  const auto sessions = root() / "state" / "nuvora-redar" / "sessions";
  EXPECT_EQ(file_session_store(sessions)->load(SessionKey::of(service.origin(), email)), token);

  std::ofstream(app_folder() / "hello.txt") << "hello";
  EXPECT_TRUE(until([&] { return drive_hash("hello.txt") == sha256_hex("hello"); }));

  // Nothing changed, yet SyncNow makes a pass.
  ASSERT_TRUE(state_becomes("idle"));
  const auto before_now = number<std::int64_t>("LastPass", "x");
  states_.clear();
  EXPECT_EQ(call("SyncNow"), "");
  EXPECT_TRUE(told("syncing"));
  EXPECT_TRUE(until([&] { return number<std::int64_t>("LastPass", "x") > before_now && state() == "idle"; }));

  const std::string other_error = bus::interface_name() + ".Error.OtherAccount";
  EXPECT_EQ(call("SetSession", g_variant_new("(sss)", service.origin().c_str(), "bob@example.org", "t")), other_error);
  EXPECT_EQ(call("SetFolder", g_variant_new("(s)", "relative/path")), bus::interface_name() + ".Error.BadFolder");
  EXPECT_EQ(state(), "idle");

  EXPECT_EQ(call("SetEnabled", g_variant_new("(b)", FALSE)), "");
  EXPECT_EQ(state(), "off");
  EXPECT_EQ(number<gboolean>("Enabled", "b"), FALSE);
  std::ofstream(app_folder() / "while-off.txt") << "not yet";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(drive_hash("while-off.txt"));
  EXPECT_EQ(call("SetEnabled", g_variant_new("(b)", TRUE)), "");
  EXPECT_TRUE(until([&] { return drive_hash("while-off.txt") == sha256_hex("not yet"); }));
  ASSERT_TRUE(state_becomes("idle"));

  // Another folder: the drive's files arrive in it, and the settings name it.
  const fs::path moved = root() / "home" / "Elsewhere" / "Drive";
  EXPECT_EQ(call("SetFolder", g_variant_new("(s)", moved.c_str())), "");
  EXPECT_EQ(text("Folder"), moved.string());
  EXPECT_TRUE(until([&] { return slurp(moved / "hello.txt") == "hello" && state() == "idle"; })) << state();
  EXPECT_TRUE(fs::exists(moved / ".redar-sync"));
  EXPECT_EQ(nlohmann::json::parse(slurp(root() / "config" / "nuvora-redar" / "sync.json")).at("folder"),
            moved.string());
  std::ofstream(root() / "home" / "a-file") << "";
  EXPECT_EQ(call("SetFolder", g_variant_new("(s)", (root() / "home" / "a-file").c_str())),
            bus::interface_name() + ".Error.BadFolder");
  EXPECT_EQ(text("Folder"), moved.string());

  EXPECT_EQ(call("EndSession"), "");
  EXPECT_EQ(state(), "signed-out");
  EXPECT_EQ(file_session_store(sessions)->load(SessionKey::of(service.origin(), email)), std::nullopt);
  EXPECT_TRUE(fs::exists(moved / "hello.txt"));
  EXPECT_FALSE(fs::is_empty(root() / "state" / "nuvora-redar" / "sync"));
  std::ofstream(moved / "signed-out.txt") << "stays local";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(drive_hash("signed-out.txt"));

  const pid_t pid = pids_.back();
  ::kill(pid, SIGTERM);
  int status = -1;
  EXPECT_TRUE(until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5)));
  pids_.pop_back();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A pass that would remove most of the synced files is held with a message; AllowMassRemoval lets
// it go on once, and the files go to the drive's trash.
TEST_F(SyncApp, AllowMassRemovalLetsAHeldPassGoOn) {
  start_owner();
  sign_in();
  // Twelve of fourteen go: more than half and more than ten (a folder emptied of all is another
  // matter, an error).
  for (int i = 0; i < 14; ++i) std::ofstream(app_folder() / ("f" + std::to_string(i))) << i;
  EXPECT_TRUE(until([&] { return drive_tree().size() == 14; }));
  ASSERT_TRUE(state_becomes("idle"));
  for (int i = 0; i < 12; ++i) fs::remove(app_folder() / ("f" + std::to_string(i)));
  ASSERT_TRUE(state_becomes("held")) << state() << ": " << text("Message");
  EXPECT_NE(text("Message").find("more than half"), std::string::npos) << text("Message");
  EXPECT_NE(text("Message").find("would remove 12 of the 14 synced files"), std::string::npos) << text("Message");
  EXPECT_EQ(drive_tree().size(), 14u);
  EXPECT_EQ(call("AllowMassRemoval"), "");
  EXPECT_TRUE(until([&] { return drive_tree().size() == 2; }));
  EXPECT_TRUE(state_becomes("idle"));
  EXPECT_EQ(text("Message"), "");
}

// SetFolder refuses the root, the home folder itself, and any folder that is, holds or lies inside
// the sync's own state, its settings or the desktop trash (through a link too): the folder stays.
TEST_F(SyncApp, SetFolderRefusesTheHomeAndTheSyncsOwnFolders) {
  start_owner();
  sign_in();
  fs::create_directories(root() / "state" / "nuvora-redar" / "sync");
  fs::create_directories(root() / "data" / "Trash" / "files");
  fs::create_symlink(root() / "state" / "nuvora-redar", root() / "home" / "state-link");
  const std::vector<fs::path> refused{
      "/",
      root() / "home",
      root() / "home" / ".",
      root() / "state",
      root() / "state" / "nuvora-redar",
      root() / "state" / "nuvora-redar" / "sync",
      root() / "state" / "nuvora-redar" / "sessions" / "new",
      root() / "config" / "nuvora-redar",
      root() / "config",
      root() / "data" / "Trash" / "files",
      root() / "data",
      root() / "home" / "state-link",
      root() / "home" / "state-link" / "sync",
  };
  const std::string bad_folder = bus::interface_name() + ".Error.BadFolder";
  for (const auto& path : refused) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(call("SetFolder", g_variant_new("(s)", path.c_str())), bad_folder);
    EXPECT_EQ(text("Folder"), app_folder().string());
    EXPECT_EQ(state(), "idle");
  }
  EXPECT_FALSE(fs::exists(root() / "state" / "nuvora-redar" / "sessions" / "new"));
  EXPECT_EQ(nlohmann::json::parse(slurp(root() / "config" / "nuvora-redar" / "sync.json")).at("folder"),
            app_folder().string());
  // A folder beside them is fine.
  EXPECT_EQ(call("SetFolder", g_variant_new("(s)", (root() / "home" / "Drive").c_str())), "");
  EXPECT_TRUE(state_becomes("idle"));
}

// A method whose write fails (the settings or the session store cannot be replaced) changes nothing:
// it answers with the error, and the folder goes on syncing as before.
TEST_F(SyncApp, AMethodWhoseWriteFailsLeavesTheSyncRunning) {
  start_owner();
  sign_in();
  const fs::path settings = root() / "config" / "nuvora-redar" / "sync.json";
  const fs::path sessions = root() / "state" / "nuvora-redar" / "sessions";
  struct Case {
    std::string what;
    fs::path blocked;  // replaced by a folder with a file in it while the method runs
    const char* method;
    std::function<GVariant*()> parameters;
  };
  const std::string other = (root() / "home" / "Other").string();
  const std::vector<Case> cases{
      {"SetEnabled", settings, "SetEnabled", [] { return g_variant_new("(b)", FALSE); }},
      {"SetFolder", settings, "SetFolder", [&] { return g_variant_new("(s)", other.c_str()); }},
      {"SetSession", settings, "SetSession",
       [&] { return g_variant_new("(sss)", service.origin().c_str(), email.c_str(), token.c_str()); }},
      {"EndSession", sessions, "EndSession", []() -> GVariant* { return nullptr; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path aside = c.blocked.string() + ".aside";
    fs::rename(c.blocked, aside);
    fs::create_directories(c.blocked / "in-the-way");
    EXPECT_NE(call(c.method, c.parameters()), "");
    fs::remove_all(c.blocked);
    fs::rename(aside, c.blocked);
    EXPECT_EQ(state(), "idle");
    EXPECT_EQ(text("Folder"), app_folder().string());
    EXPECT_EQ(number<gboolean>("Enabled", "b"), TRUE);
    const std::string name = "after-" + std::to_string(n++) + ".txt";
    std::ofstream(app_folder() / name) << c.what;
    EXPECT_TRUE(until([&] { return drive_hash(name) == sha256_hex(c.what); })) << state() << " " << text("Message");
  }
}

// A session store that cannot be read (a sessions file that is not one) is the error state, tried
// again later; it never ends the process.
TEST_F(SyncApp, AnUnreadableSessionStoreIsAnErrorNotAnEnd) {
  fs::create_directories(root() / "config" / "nuvora-redar");
  std::ofstream(root() / "config" / "nuvora-redar" / "sync.json")
      << nlohmann::json{{"folder", app_folder().string()}, {"service", service.origin()}, {"email", email}}.dump();
  fs::create_directories(root() / "state" / "nuvora-redar");
  std::ofstream(root() / "state" / "nuvora-redar" / "sessions") << "not the sessions";
  start_owner();
  EXPECT_TRUE(state_becomes("error")) << state();
  EXPECT_NE(text("Message").find("not a sessions file"), std::string::npos) << text("Message");
  EXPECT_TRUE(owned());
}

// A second `run --app`, with its own settings and folder, finds the name taken: one line on
// standard error, and it syncs its folder all the same.
TEST_F(SyncApp, ASecondProcessFindsTheNameTakenAndStillSyncs) {
  start_owner();
  const fs::path second = dir_ / "second";
  fs::create_directories(second / "config" / "nuvora-redar");
  const fs::path second_folder = second / "Elsewhere";
  std::ofstream(second / "config" / "nuvora-redar" / "sync.json")
      << nlohmann::json{{"folder", second_folder.string()}, {"service", service.origin()}, {"email", email}}.dump();
  file_session_store(second / "state" / "nuvora-redar" / "sessions")
      ->save(SessionKey::of(service.origin(), email), token);
  fs::create_directories(second_folder);
  std::ofstream(second_folder / "from-the-second.txt") << "second";
  start_app(second);
  EXPECT_TRUE(until([&] { return drive_hash("from-the-second.txt") == sha256_hex("second"); }))
      << slurp(second / "err");
  const std::string err = slurp(second / "err");
  EXPECT_EQ(err, "redar-sync: " + bus::bus_name() + " is owned by another redar-sync; syncing without it\n");
  // The first still owns the name and answers.
  EXPECT_EQ(state(), "signed-out");
}

// A conflict copy made by a pass sends one notification, with the copy's path in the folder; the
// passes after it send none again.
TEST_F(SyncApp, AConflictCopySendsOneNotification) {
  const fs::path recorded = dir_ / "notifications";
  const pid_t recorder = spawn({REDAR_SYNC_TEST_RECORDER, recorded.string()}, dir_ / "recorder");
  pids_.push_back(recorder);
  ASSERT_TRUE(until([&] {
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) g_variant_get(reply, "(b)", &has), g_variant_unref(reply);
    return has;
  }));
  start_owner();
  sign_in();
  fs::create_directories(app_folder() / "Docs");
  std::ofstream(app_folder() / "Docs" / "plan.txt") << "the plan";
  EXPECT_TRUE(until([&] { return drive_hash("Docs/plan.txt") == sha256_hex("the plan"); }));
  ASSERT_TRUE(state_becomes("idle"));

  // Both sides change the file while sync is off.
  ASSERT_EQ(call("SetEnabled", g_variant_new("(b)", FALSE)), "");
  std::ofstream(app_folder() / "Docs" / "plan.txt") << "the local plan";
  const auto entry = drive_tree().at("Docs/plan.txt");
  const fs::path drive_version = dir_ / "home" / "drive-version";
  std::ofstream(drive_version) << "the drive's plan";
  remote::UploadSource source;
  source.file = drive_version;
  source.expected = stamp_of(drive_version);
  client.upload_content(source, entry.item.uid, entry.item.version);
  ASSERT_EQ(call("SetEnabled", g_variant_new("(b)", TRUE)), "");
  EXPECT_TRUE(until([&] { return number<std::uint32_t>("Conflicts", "u") == 1; }));
  ASSERT_TRUE(state_becomes("idle"));
  EXPECT_EQ(call("SyncNow"), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(state_becomes("idle"));

  std::string copy;
  for (const auto& e : fs::directory_iterator(app_folder() / "Docs"))
    if (e.path().filename() != "plan.txt") copy = "Docs/" + e.path().filename().string();
  ASSERT_NE(copy.find("(copia in conflitto "), std::string::npos) << copy;
  EXPECT_TRUE(until([&] { return !slurp(recorded).empty(); }));
  EXPECT_EQ(slurp(recorded), "Copia in conflitto|" + copy + "\n");
}

}  // namespace
}  // namespace redar::sync::app::testing
