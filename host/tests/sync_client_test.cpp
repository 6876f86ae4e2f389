// The host's side of the sync service's bus interface, on the private session bus that
// dbus-run-session gives the test: the properties as read from their variants, the refusals in the
// user's words, the start of the service where no systemd user manager answers (detached, in a
// session of its own), and the client while no service owns the name.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <redar/glib/owned.hpp>

#include "sync/service_launcher.hpp"
#include "sync/sync_client.hpp"
#include "sync/sync_status.hpp"

namespace redar::host::sync {
namespace {

using glib::takeVariant;

// Runs the default main context until `done` holds or the time is up; returns whether it held.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(SyncStatus, TakesEachPropertyOfItsTypeOnly) {
  struct Case {
    const char* name;
    GVariant* value;
    bool taken;
    std::function<bool(const SyncStatus&)> holds;
  };
  const Case cases[] = {
      {"State", g_variant_new_string("held"), true, [](const SyncStatus& s) { return s.state == "held"; }},
      {"Message", g_variant_new_string("would remove 12"), true,
       [](const SyncStatus& s) { return s.message == "would remove 12"; }},
      {"Folder", g_variant_new_string("/home/p/Nuvora Redar"), true,
       [](const SyncStatus& s) { return s.folder == "/home/p/Nuvora Redar"; }},
      {"Enabled", g_variant_new_boolean(FALSE), true, [](const SyncStatus& s) { return !s.enabled; }},
      {"LastPass", g_variant_new_int64(1767431400123), true,
       [](const SyncStatus& s) { return s.lastPass == 1767431400123; }},
      {"Conflicts", g_variant_new_uint32(3), true, [](const SyncStatus& s) { return s.conflicts == 3; }},
      // Another type than the interface's, or a name it does not have, changes nothing.
      {"State", g_variant_new_int32(1), false, [](const SyncStatus& s) { return s.state == "idle"; }},
      {"Enabled", g_variant_new_string("false"), false, [](const SyncStatus& s) { return s.enabled; }},
      {"LastPass", g_variant_new_uint64(5), false, [](const SyncStatus& s) { return s.lastPass == 7; }},
      {"Conflicts", g_variant_new_int64(3), false, [](const SyncStatus& s) { return s.conflicts == 1; }},
      {"Token", g_variant_new_string("secret"), false, [](const SyncStatus& s) { return s.message.empty(); }},
  };
  for (const auto& c : cases) {
    SyncStatus status;
    status.state = "idle";
    status.lastPass = 7;
    status.conflicts = 1;
    const auto value = takeVariant(c.value);
    EXPECT_EQ(applyProperty(status, c.name, value.get()), c.taken) << c.name;
    EXPECT_TRUE(c.holds(status)) << c.name;
  }
}

TEST(SyncStatus, RefusalsInTheUsersWords) {
  const struct {
    const char* error;
    const char* says;
  } cases[] = {
      {kOtherAccountError, "già sincronizzata con un altro account"},
      {kBadFolderError, "non si può sincronizzare"},
      {"org.freedesktop.DBus.Error.ServiceUnknown", "non risponde"},
      {"org.freedesktop.DBus.Error.NoReply", "non risponde"},
      {"cloud.nuvora.redar.Sync1.Error.BadSession", "ha rifiutato la richiesta"},
  };
  for (const auto& c : cases) {
    const glib::ErrorPtr error(g_dbus_error_new_for_dbus_error(c.error, "the service's own words"));
    const auto text = problemText(error.get());
    EXPECT_NE(text.find(c.says), std::string::npos) << c.error << ": " << text;
    EXPECT_EQ(text.find("the service's own words"), std::string::npos) << "the page gets Italian only";
  }
  EXPECT_EQ(problemText(nullptr), "");
}

TEST(SyncStatus, AsThePageReadsIt) {
  SyncStatus status;
  status.available = true;
  status.state = "offline";
  status.folder = "/home/p/Nuvora Redar";
  status.lastPass = 1767431400123;
  status.conflicts = 2;
  EXPECT_EQ(toJson(status), nlohmann::json::parse(R"({"available":true,"state":"offline","message":"",
    "folder":"/home/p/Nuvora Redar","enabled":true,"lastPass":1767431400123,"conflicts":2,"problem":""})"));
}

TEST(ServiceLauncher, WithoutAUserManagerOnTheBusTheStartIsRefusedAtOnce) {
  const glib::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_NE(bus, nullptr) << "run under dbus-run-session";
  int answers = 0;
  bool started = true;
  startThroughSystemd(bus.get(), [&](bool ok) {
    ++answers;
    started = ok;
  });
  ASSERT_TRUE(spinUntil([&] { return answers > 0; }, std::chrono::seconds(5)));
  EXPECT_FALSE(started);
  EXPECT_FALSE(spinUntil([&] { return answers > 1; }, std::chrono::milliseconds(200))) << "answered twice";
}

// What a detached program is: in a session of its own, not a child of the app, without the app's
// standard streams, in the root folder (keeping none of the app's folders busy).
TEST(ServiceLauncher, DetachedProgramsRunInASessionOfTheirOwn) {
  char dir[] = "/tmp/redar-detached-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/seen";
  const std::string script = "echo \"$(ps -o sid= -p $$) $(ps -o ppid= -p $$) $(readlink /proc/$$/fd/1) $(pwd)\" >" +
                             out + ".tmp && mv " + out + ".tmp " + out;
  std::string reason;
  ASSERT_TRUE(spawnDetached({"sh", "-c", script}, &reason)) << reason;
  std::string sid, ppid, output, folder;
  ASSERT_TRUE(spinUntil([&] { return std::ifstream(out).good(); }));
  std::ifstream(out) >> sid >> ppid >> output >> folder;
  EXPECT_NE(std::stol(sid), static_cast<long>(getsid(0))) << "it shares the app's session";
  EXPECT_NE(std::stol(ppid), static_cast<long>(getpid())) << "it is the app's child";
  EXPECT_EQ(output, "/dev/null") << "it writes to the app's standard output";
  EXPECT_EQ(folder, "/") << "it runs in the app's folder";
  std::filesystem::remove_all(dir);

  EXPECT_FALSE(spawnDetached({"redar-no-such-program-anywhere"}, &reason));
  EXPECT_FALSE(reason.empty());
}

// The detached start runs redar-sync by an absolute path, never through PATH: the installed one, or
// the one REDAR_SYNC_PROGRAM names when that is an absolute path.
TEST(ServiceLauncher, TheDetachedStartRunsTheInstalledProgramOrTheOneNamed) {
  const char* kept = g_getenv(kSyncProgramVariable);
  const std::string before = kept != nullptr ? kept : "";
  struct Case {
    const char* named;  // nullptr: unset
    std::string expected;
  };
  const std::string installed = REDAR_SYNC_INSTALLED_PROGRAM;
  const Case cases[] = {
      {nullptr, installed},
      {"/opt/elsewhere/redar-sync", "/opt/elsewhere/redar-sync"},
      {"redar-sync", installed},
      {"", installed},
  };
  ASSERT_TRUE(g_path_is_absolute(installed.c_str())) << installed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named != nullptr ? c.named : "(unset)");
    if (c.named != nullptr) {
      g_setenv(kSyncProgramVariable, c.named, TRUE);
    } else {
      g_unsetenv(kSyncProgramVariable);
    }
    EXPECT_EQ(detachedCommand(), (std::vector<std::string>{c.expected, "run", "--app"}));
  }
  if (kept != nullptr) {
    g_setenv(kSyncProgramVariable, before.c_str(), TRUE);
  } else {
    g_unsetenv(kSyncProgramVariable);
  }
}

// A client of a bus name nobody owns, whose starts of the service (detached: no user manager) are
// counted; started, and its first status told.
struct ClientOfNoService {
  explicit ClientOfNoService(const std::string& name) {
    settings.busName = "cloud.nuvora.redar.test" + std::to_string(getpid()) + name + ".Sync";
    settings.serviceOrigin = "http://127.0.0.1:1";
    settings.startThroughManager = startThroughSystemd;
    settings.startDetached = [this] { ++detached; };
    client = std::make_unique<SyncClient>(settings, [this](const SyncStatus& status) { told.push_back(status); });
    client->start();
  }
  // Started once by now, and not again.
  void startedOnce() {
    ASSERT_TRUE(spinUntil([&] { return detached > 0; }, std::chrono::seconds(5)));
    EXPECT_FALSE(spinUntil([&] { return detached > 1; }, std::chrono::milliseconds(300))) << "started twice";
  }

  int detached = 0;
  SyncClientSettings settings;
  std::vector<SyncStatus> told;
  std::unique_ptr<SyncClient> client;
};

// The client with no service on the bus: unavailable, the service started (here: no user manager,
// so detached) when a session is handed over, once however often, and the calls refused in words.
TEST(SyncClientWithoutService, StartsTheServiceOnceAndSaysTheCallsWentNowhere) {
  ClientOfNoService down("");
  ASSERT_TRUE(spinUntil([&] { return !down.told.empty(); }));
  EXPECT_FALSE(down.told.back().available);
  EXPECT_EQ(down.detached, 0) << "started without sync set up before, nor a session";

  down.client->handSession("prova@example.test", "tok");
  down.client->handSession("prova@example.test", "tok");
  down.startedOnce();

  down.told.clear();
  down.client->setFolder("/tmp");
  ASSERT_TRUE(spinUntil([&] { return !down.told.empty(); }));
  EXPECT_NE(down.told.back().problem.find("non risponde"), std::string::npos) << "told: " << down.told.back().problem;
  EXPECT_FALSE(down.told.back().available);
}

// A sign-out while the service is down starts it, once, so that it hears of the end now rather than
// starting at the next login still signed in.
TEST(SyncClientWithoutService, AnEndWhileTheServiceIsDownStartsItToo) {
  ClientOfNoService down(".End");
  ASSERT_TRUE(spinUntil([&] { return !down.told.empty(); }));
  EXPECT_EQ(down.detached, 0);
  down.client->endSession();
  down.client->endSession();
  down.startedOnce();
}

TEST(SyncClientWithoutService, SetUpBeforeStartsTheServiceWithTheApp) {
  int detached = 0;
  SyncClientSettings settings;
  settings.busName = "cloud.nuvora.redar.test" + std::to_string(getpid()) + ".Again.Sync";
  settings.setUpBefore = [] { return true; };
  settings.startThroughManager = startThroughSystemd;
  settings.startDetached = [&] { ++detached; };
  SyncClient client(settings, nullptr);
  client.start();
  EXPECT_TRUE(spinUntil([&] { return detached == 1; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace redar::host::sync
