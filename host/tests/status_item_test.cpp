// The menu status item and its handlers on the recording backend: what the setup hook builds, what
// each menu id and each status-item event does, the missing window, and the two ways "Esci" ends.
#include <gtest/gtest.h>

#include <cstdio>

#include "context.hpp"
#include "redar/runtime/recording_backend.hpp"
#include "run.hpp"
#include "status_item.hpp"

namespace redar::host {
namespace {

using Log = std::vector<std::string>;
using Event = rt::StatusItemEvent;

// Runs the shipped start-up on the recording backend. Once launched, the window(s) are hidden, a
// host listener and a page listener wait for "sync-now", and `act` runs; a test step queued after it
// then ends the loop with status 7, unless `act` already led to an exit.
struct Harness {
  // The harness and the backend share this record, so the log, windows and status items can still
  // be read after run() has returned.
  std::shared_ptr<rt::testing::Recording> recording = std::make_shared<rt::testing::Recording>();
  // A test can replace this before run(), for example to rename the window; by default it is the
  // shipped context.
  std::function<rt::AppContext()> context = buildContext;
  // Null until the setup hook runs; the queued steps dereference it without a check, so they must
  // run after launch.
  rt::App* app = nullptr;
  std::size_t mark = 0;
  std::vector<nlohmann::json> syncPayloads;  // seen by the host listener
  std::vector<std::string> scripts;          // run in the page of "main" by the time the test step ends the loop

  int run(const std::function<void(rt::App&)>& act) {
    RunParts parts;
    parts.backend = [this] { return std::make_unique<rt::testing::RecordingBackend>(recording); };
    parts.buildContext = context;
    // The hook notes the App for the later steps and passes on setupStatusItem's result unchanged,
    // so a failed setup still reaches the launch as a failure.
    parts.setupHook = [this](rt::App& launched) {
      app = &launched;
      return setupStatusItem(launched);
    };
    recording->steps.push_back([this, act] {
      // Hidden windows give the forwarding handlers something to do: a backend focuses only a
      // visible window, which is why kForward expects show before focus.
      for (auto& [id, window] : recording->windows) window.visible = false;
      app->listen("sync-now", [this](const rt::HostEvent& event) { syncPayloads.push_back(event.payload); });
      if (app->getWindow("main") != nullptr) {
        // The ids tell the outcomes apart: a reply carrying id 1 means the listener was
        // registered, id 2 that the command failed. Handler 9 is the number the sync case later
        // looks for in the page's script.
        const nlohmann::json listen{{"command", "event:listen"},
                                    {"callback", 1},
                                    {"error", 2},
                                    {"key", app->bridgeKey()},
                                    {"payload", {{"event", "sync-now"}, {"handler", 9}}}};
        const auto outcome = recording->sendBridgeMessage("main", "redar://localhost/", listen.dump());
        EXPECT_NE(outcome.reply.value_or("").find("\"id\":1"), std::string::npos) << outcome.reply.value_or("");
      }
      // Taken after the listeners are registered and just before `act`, so start-up and
      // registration entries stay out of acted().
      mark = recording->log.size();
      act(*app);
      // Queued only after `act` has returned, so an exit that `act` led to comes first. The
      // scripts are copied before the exit request because the exit-time clean-up destroys the
      // windows. Status 7 differs from the 0 of "quit", so the returned status shows which path
      // ended the loop.
      recording->steps.push_back([this] {
        scripts = mainWindowScripts();
        app->requestExit(7);
      });
    });
    return runWith(std::move(parts));
  }

  // What the backend did from `act` on, up to the loop's exit request.
  Log acted() const {
    Log out;
    for (std::size_t i = mark; i < recording->log.size(); ++i) {
      out.push_back(recording->log[i]);
      // A prefix test that matches any status. The quit entry itself is kept and the clean-up
      // entries after it are dropped; without such an entry the log is taken to its end.
      if (recording->log[i].rfind("quit-loop", 0) == 0) break;
    }
    return out;
  }

  // The scripts run in the page of the window "main".
  std::vector<std::string> mainWindowScripts() const {
    const auto found = recording->windows.find(recording->windowId("main"));
    return found == recording->windows.end() ? std::vector<std::string>{} : found->second.scripts;
  }
};

const Log kForward{"show-window main", "focus-window main", "quit-loop 7"};
// Just the test step's own exit: a handler that made any other logged backend call would add an
// entry and fail the comparison.
const Log kNothing{"quit-loop 7"};

TEST(StatusItem, SetupAddsTheMenuItemAfterTheWindowAndBesideTheConfiguredOne) {
  Harness harness;
  EXPECT_EQ(harness.run([](rt::App&) {}), 7);
  const auto& log = harness.recording->log;
  const auto window = std::find(log.begin(), log.end(), "create-window main");
  ASSERT_NE(window, log.end());
  EXPECT_EQ(*(window + 1), "create-status-item") << "the menu item follows the window, with no id of the host's";

  // The configured item is made while the application is built and the menu item later, in the
  // setup hook, hence their order. The size is asserted first because both are then indexed.
  ASSERT_EQ(harness.recording->statusItems.size(), 2u);
  const auto& configured = harness.recording->statusItems[0];
  EXPECT_EQ(configured.id, "main");
  EXPECT_FALSE(configured.menu.has_value());
  const auto& item = harness.recording->statusItems[1];
  EXPECT_TRUE(item.id.empty());
  EXPECT_EQ(item.tooltip, std::optional<std::string>("Nuvora Redar"));
  EXPECT_FALSE(item.image.has_value());
  EXPECT_FALSE(item.title.has_value());
  EXPECT_TRUE(item.showMenuOnLeftClick);
  ASSERT_TRUE(item.menu.has_value());
  std::vector<std::tuple<std::string, std::string, bool>> entries;
  // Flattened to tuples so that one comparison covers the order, ids, texts and enabled flags
  // together.
  for (const auto& entry : *item.menu) entries.emplace_back(entry.id, entry.text, entry.enabled);
  const decltype(entries) expected{
      {"open", "Apri Nuvora Redar", true}, {"sync", "Sincronizza ora", true}, {"quit", "Esci", true}};
  EXPECT_EQ(entries, expected);
  // Both items are released at the exit-time clean-up.
  EXPECT_EQ(std::count(log.begin(), log.end(), "remove-status-item 1"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "remove-status-item 2"), 1);
}

// The defaults describe an ignored id: no sync event, and the test step's status 7. Only "sync"
// and "quit" override them.
struct MenuCase {
  std::string id;
  Log expected;
  std::size_t syncEvents = 0;
  int status = 7;
};

TEST(StatusItem, MenuIdsAreComparedWholeAndCaseSensitively) {
  const std::vector<MenuCase> cases{
      {"open", kForward},
      {"sync", {"evaluate-script main", "quit-loop 7"}, 1},
      {"quit", {"post-to-loop", "quit-loop 0"}, 0, 0},
      {"Open", kNothing},
      {"SYNC", kNothing},
      {"Quit", kNothing},
      {"open ", kNothing},
      {"syn", kNothing},
      {"quitx", kNothing},
      {"sync-now", kNothing},
      {"main", kNothing},
      {"", kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("menu id '" + c.id + "'");
    // A fresh harness for each id, since a run ends its loop and the log and payloads would
    // otherwise carry over.
    Harness harness;
    EXPECT_EQ(harness.run([&](rt::App&) { harness.recording->events->menuActivated(c.id); }), c.status);
    EXPECT_EQ(harness.acted(), c.expected);
    ASSERT_EQ(harness.syncPayloads.size(), c.syncEvents);
    if (c.syncEvents > 0) {
      // The host listener and the page both get a JSON null payload. The page's copy arrives as a
      // single script that calls handler 9, which is the one evaluate-script entry expected above.
      EXPECT_TRUE(harness.syncPayloads[0].is_null());
      const auto& scripts = harness.scripts;
      ASSERT_EQ(scripts.size(), 1u);
      EXPECT_NE(scripts[0].find("__run(9,"), std::string::npos) << scripts[0];
      EXPECT_NE(scripts[0].find("\"event\":\"sync-now\""), std::string::npos) << scripts[0];
      EXPECT_NE(scripts[0].find("\"payload\":null"), std::string::npos) << scripts[0];
    }
  }
}

// An empty item id, the default, stands for the menu item, which is created without an id; the
// configured item is addressed as "main".
Event event(Event::Kind kind, Event::Button button, bool down, std::string itemId = {}) {
  Event e;
  e.itemId = std::move(itemId);
  e.kind = kind;
  e.button = button;
  e.buttonDown = down;
  return e;
}

TEST(StatusItem, OnlyTheLeftReleaseOnTheMenuItemBringsTheWindowForward) {
  using K = Event::Kind;
  using B = Event::Button;
  const std::vector<std::tuple<std::string, Event, Log>> cases{
      {"left release", event(K::Click, B::Left, false), kForward},
      {"left release on an item id the runtime made", event(K::Click, B::Left, false, "status-item-2"), kForward},
      {"left press", event(K::Click, B::Left, true), kNothing},
      {"right press", event(K::Click, B::Right, true), kNothing},
      {"right release", event(K::Click, B::Right, false), kNothing},
      {"middle press", event(K::Click, B::Middle, true), kNothing},
      {"middle release", event(K::Click, B::Middle, false), kNothing},
      {"double click", event(K::DoubleClick, B::Left, false), kNothing},
      {"pointer entered", event(K::Enter, B::Left, false), kNothing},
      {"pointer moved", event(K::Move, B::Left, false), kNothing},
      {"pointer left", event(K::Leave, B::Left, false), kNothing},
      {"left release on the configured item", event(K::Click, B::Left, false, "main"), kNothing},
  };
  for (const auto& [name, sent, expected] : cases) {
    SCOPED_TRACE(name);
    Harness harness;
    EXPECT_EQ(harness.run([&](rt::App&) { harness.recording->events->statusItemEvent(sent); }), 7);
    EXPECT_EQ(harness.acted(), expected);
  }
}

TEST(StatusItem, WithoutTheWindowMainOpenSyncAndTheLeftReleaseDoNothingAndQuitStillEnds) {
  const std::vector<std::tuple<std::string, std::function<void(rt::testing::Recording&)>, Log, int>> cases{
      {"open", [](auto& rec) { rec.events->menuActivated("open"); }, kNothing, 7},
      {"sync", [](auto& rec) { rec.events->menuActivated("sync"); }, kNothing, 7},
      {"left release",
       [](auto& rec) { rec.events->statusItemEvent(event(Event::Kind::Click, Event::Button::Left, false)); }, kNothing,
       7},
      {"quit", [](auto& rec) { rec.events->menuActivated("quit"); }, Log{"post-to-loop", "quit-loop 0"}, 0},
  };
  for (const auto& [name, act, expected, status] : cases) {
    SCOPED_TRACE(name);
    Harness harness;
    harness.context = [] {
      auto context = buildContext();
      // With no window "main" the harness also skips the page listener, so the log holds only what
      // the handler does. "quit" does not depend on the window and still ends with 0.
      context.config.windows.at(0).label = "other";  // a window, but none labelled "main"
      return context;
    };
    EXPECT_EQ(harness.run([&](rt::App&) { act(*harness.recording); }), status);
    EXPECT_EQ(harness.acted(), expected);
    EXPECT_TRUE(harness.syncPayloads.empty()) << "sync-now is sent only while the window main exists";
  }
}

TEST(StatusItemDeathTest, QuitWithALoopThatNoLongerTakesWorkLogsCleansUpAndEndsWithZero) {
  // This style runs the test program afresh for the child process instead of continuing from a
  // fork, which matters when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto quit = [] {
    // The death test matches the child's stderr, so logged errors are sent there. The explicit
    // length is needed because a string_view need not end in a null character.
    setErrorLogSink([](std::string_view message) {
      std::fprintf(stderr, "error: %.*s\n", static_cast<int>(message.size()), message.data());
    });
    Harness harness;
    harness.recording->failing.insert("post-to-loop");
    (void)harness.run([&](rt::App& app) {
      // Held only by a host listener, which the exit-time clean-up releases.
      struct Witness {
        ~Witness() { std::fputs("released by the clean-up\n", stderr); }
      };
      // The closure holds the only reference, so the witness prints when the listener is dropped.
      // Ending the process does not destroy local objects, so that line shows the clean-up ran
      // before the exit.
      app.listen("witness", [witness = std::make_shared<Witness>()](const rt::HostEvent&) {});
      harness.recording->events->menuActivated("quit");
      std::fputs("the handler returned\n", stderr);
    });
    std::fputs("the loop ran on\n", stderr);
  };
  // The pattern is anchored at both ends: the error must come before the release, and either
  // marker, "the handler returned" or "the loop ran on", would break the match.
  EXPECT_EXIT(quit(), ::testing::ExitedWithCode(0),
              "^error: failed to exit: post-to-loop failed\nreleased by the clean-up\n$");
}

TEST(StatusItemDeathTest, AMenuItemThatCannotBeBuiltIsTheSetupHooksFatalReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = [] {
    auto recording = std::make_shared<rt::testing::Recording>();
    RunParts parts;
    parts.backend = [recording] { return std::make_unique<rt::testing::RecordingBackend>(recording); };
    parts.buildContext = buildContext;
    parts.setupHook = [recording](rt::App& app) {
      recording->failing.insert("create-status-item");  // the configured item was built; this one fails
      return setupStatusItem(app);
    };
    (void)runWith(std::move(parts));
  };
  // Passes only if the process ends abnormally or with a non-zero status, and stderr holds this
  // single line naming the backend call that failed.
  EXPECT_DEATH(start(), "^Failed to setup app: error encountered during setup hook: create-status-item failed\n$");
}

}  // namespace
}  // namespace redar::host
