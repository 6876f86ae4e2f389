// The page's sync commands as the shipped start-up registers them, through the real bridge of an
// application on the recording backend: what each takes and refuses before anything reaches the
// sync service (here no service runs on the test's private bus).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "context.hpp"
#include "redar/runtime/recording_backend.hpp"
#include "run.hpp"
#include "status_item.hpp"
#include "sync/desktop_sync.hpp"

namespace redar::host::sync {
namespace {

TEST(SyncCommands, TakeOnlyWhatThePageMaySend) {
  const std::string longText(5000, 'a');
  const struct {
    const char* command;
    nlohmann::json payload;
    bool taken;
  } cases[] = {
      {"sync:state", nullptr, true},
      {"sync:set-session", {{"email", "prova@example.test"}, {"token", "tok"}}, true},
      {"sync:set-session", {{"email", ""}, {"token", "tok"}}, false},
      {"sync:set-session", {{"email", "prova@example.test"}}, false},
      {"sync:set-session", {{"email", "prova@example.test"}, {"token", 12}}, false},
      {"sync:set-session", {{"email", "prova@example.test"}, {"token", "tok\nSet-Cookie: x"}}, false},
      {"sync:set-session", {{"email", longText}, {"token", "tok"}}, false},
      {"sync:set-session", {{"email", "prova@example.test"}, {"token", longText}}, false},
      {"sync:set-session", nullptr, false},
      {"sync:set-enabled", {{"enabled", false}}, true},
      {"sync:set-enabled", {{"enabled", "false"}}, false},
      {"sync:set-enabled", nlohmann::json::object(), false},
      {"sync:sync-now", nullptr, true},
      {"sync:end-session", nullptr, true},
      {"sync:allow-mass-removal", nullptr, true},
      // No folder is known while no service runs: nothing to open.
      {"sync:open-folder", nullptr, false},
      // A page never names a path: there is no such command.
      {"sync:set-folder", {{"path", "/etc"}}, false},
  };

  auto recording = std::make_shared<rt::testing::Recording>();
  RunParts parts;
  parts.backend = [recording] { return std::make_unique<rt::testing::RecordingBackend>(recording); };
  parts.buildContext = buildContext;
  rt::App* running = nullptr;
  parts.setupHook = [&running](rt::App& app) {
    running = &app;
    return setupStatusItem(app);
  };
  addDesktopSync(parts, "cloud.nuvora.redar.test" + std::to_string(getpid()), "http://127.0.0.1:1");
  recording->steps.push_back([&] {
    recording->commitPage("main", "redar://localhost/");
    for (const auto& c : cases) {
      nlohmann::json call{{"command", c.command}, {"callback", 1}, {"error", 2}, {"key", running->bridgeKey()}};
      if (!c.payload.is_null()) call["payload"] = c.payload;
      const auto outcome = recording->sendBridgeMessage("main", call.dump());
      ASSERT_TRUE(outcome.reply) << c.command;
      const auto reply = nlohmann::json::parse(*outcome.reply);
      EXPECT_EQ(reply["id"], c.taken ? 1 : 2) << c.command << " " << c.payload.dump() << ": " << reply.dump();
      if (std::string(c.command) == "sync:state") {
        EXPECT_EQ(reply["data"]["available"], false);
        EXPECT_EQ(reply["data"]["state"], "");
      }
    }
    recording->closeWindow("main");
  });
  EXPECT_EQ(runWith(std::move(parts)), 0);
  ASSERT_NE(running, nullptr);
}

}  // namespace
}  // namespace redar::host::sync
