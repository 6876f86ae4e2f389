// Building, launching and ending the application; commands from pages; host events.
#include <gtest/gtest.h>

#include <thread>

#include "redar/runtime/app.hpp"
#include "test_support.hpp"

namespace redar::rt {
namespace {

using test::buildApp;
using test::grantFor;
using test::makeContext;

// app:version is granted here although the host has no such command. The refusal table in the
// Bridge tests relies on that: it needs a call that passes the permission check and still fails as
// not supported. window:set-title is absent for the opposite case, a call refused because nothing
// grants it.
std::vector<CommandGrant> standardGrants() {
  return {grantFor("window:start-dragging"),
          grantFor("window:internal-toggle-maximize"),
          grantFor("opener:open"),
          grantFor("event:listen"),
          grantFor("event:unlisten"),
          grantFor("event:emit"),
          grantFor("app:version")};
}

// Builds the JSON text that a page would post. The callback is 11 and the error callback 12 in
// each message, so a test can tell success from refusal by the id in the reply. Without an
// explicit key the app's own bridge key goes in; a test passes another text, such as "forged", to
// get a mismatch.
std::string message(const App& app, const std::string& command, const nlohmann::json& payload = nullptr,
                    std::optional<std::string> key = std::nullopt) {
  nlohmann::json call{{"command", command}, {"callback", 11}, {"error", 12}, {"key", key.value_or(app.bridgeKey())}};
  // A null payload leaves the member out instead of sending "payload":null, so a plain command
  // travels with four members only.
  if (!payload.is_null()) call["payload"] = payload;
  return call.dump();
}

nlohmann::json replyOf(const testing::BridgeOutcome& outcome) {
  // EXPECT records the failure but does not return, so the next line still has to guard against an
  // empty reply. The caller then gets a null JSON value, which matches neither id 11 nor id 12.
  EXPECT_TRUE(outcome.reply.has_value());
  return outcome.reply ? nlohmann::json::parse(*outcome.reply) : nlohmann::json();
}

TEST(StartUp, BuildsLaunchesAndEndsInOrder) {
  // Declared before the harness because the hook captures it by reference. The hook runs during
  // run(), after the assignment below has filled the pointer; a hook that ran as early as build()
  // would find it null.
  std::shared_ptr<testing::Recording> recording;
  bool windowSeenByHook = false;
  auto harness = buildApp(makeContext(standardGrants()), [&](App& app) {
    recording->log.push_back("setup-hook");
    // The hook must be able to find both the window and the status item, so code in a setup hook
    // may rely on either. This fits the expected log, where setup-hook follows create-window.
    windowSeenByHook = app.getWindow("main") != nullptr && app.statusItems().size() == 1;
    return Result<void>{};
  });
  recording = harness.recording;
  // Queued steps run inside the loop. Nothing in this test calls requestExit: closing the last
  // window is what ends the application, logged as "quit-loop none", and run() then returns 0.
  recording->steps.push_back([&] { recording->closeWindow("main"); });
  const int status = harness.app->run();

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(windowSeenByHook);
  // The whole log is compared, so an extra, missing or moved backend call fails the test. The menu
  // and the status item are made before run-loop, the window only inside it. After loop-ended the
  // windows go first and the status item last.
  const std::vector<std::string> expected{"create-event-loop",
                                          "install-default-menu Test App",
                                          "create-status-item main",
                                          "run-loop",
                                          "create-window main",
                                          "setup-hook",
                                          "window-closed main",
                                          "quit-loop none",
                                          "loop-ended",
                                          "destroy-all-windows",
                                          "remove-status-item 1"};
  EXPECT_EQ(recording->log, expected);

  const auto& item = recording->statusItems.at(0);
  EXPECT_TRUE(item.imageIsTemplate);
  EXPECT_FALSE(item.title || item.tooltip || item.menu);
}

TEST(StartUp, WindowLoadsTheRootWithTheBridgeFirst) {
  auto harness = buildApp(makeContext(standardGrants()));
  harness.recording->steps.push_back([&] { harness.app->requestExit(0); });
  ASSERT_EQ(harness.app->run(), 0);
  // Entries 0 to 3 are the event loop, the menu, the status item and run-loop, so the first window
  // lands at index 4. The fixed index breaks as soon as another backend call is added before it.
  ASSERT_EQ(harness.recording->log.at(4), "create-window main");
}

TEST(StartUp, PageScriptsAreBridgeThenServiceScriptsWithThisProcessKey) {
  auto harness = buildApp(makeContext(standardGrants()));
  WindowSpec spec;
  harness.recording->steps.push_back([&] {
    // The spec is copied while the loop still runs, ahead of the destroy-all-windows step in the
    // clean-up, so the checks after run() do not depend on what remains of the window.
    spec = harness.recording->windows.begin()->second.spec;
    // A status other than 0 shows that run() hands back the requested value and not a fixed
    // success.
    harness.app->requestExit(3);
  });
  EXPECT_EQ(harness.app->run(), 3);
  EXPECT_EQ(spec.url, "redar://localhost/");
  EXPECT_EQ(spec.scheme, "redar");
  EXPECT_EQ(spec.messageChannel, "redar");
  std::vector<std::string> names;
  for (const auto& script : spec.scripts) names.push_back(script.name);
  // The vector comparison covers order as well as names: the bridge has to come before the two
  // service scripts, and a fourth script would fail here too.
  EXPECT_EQ(names, (std::vector<std::string>{"bridge", "link-opener", "drag-region"}));
  // The key must stand in the script between single quotes, and the next line checks that the
  // placeholder has gone. Neither is enough alone: a script that never held the placeholder would
  // pass the second check without carrying any key.
  EXPECT_NE(spec.scripts[0].source.find("'" + harness.app->bridgeKey() + "'"), std::string::npos);
  EXPECT_EQ(spec.scripts[0].source.find("__REDAR_BRIDGE_KEY__"), std::string::npos);
  EXPECT_EQ(spec.scriptOrigin, "redar://localhost") << "no document of another origin gets the bridge or its key";
  EXPECT_EQ(harness.app->bridgeKey().size(), 32u);
}

// With `singleInstance` the claim follows the event loop. Handed to a running instance, the build
// stops there: no menu, no status item, no window, no setup hook, and run() ends with 0 at once.
TEST(SingleInstance, ASecondStartHandsOverAndBuildsNothing) {
  auto context = makeContext(standardGrants());
  context.config.singleInstance = true;
  // The builder is used directly here, not through buildApp, because the recording must already
  // say that another instance is running when build() makes its claim.
  auto recording = std::make_shared<testing::Recording>();
  recording->anotherInstanceRunning = true;
  bool hookRan = false;
  AppBuilder builder;
  builder.setup([&](App&) {
    hookRan = true;
    return Result<void>{};
  });
  auto app = builder.build(std::move(context), std::make_unique<testing::RecordingBackend>(recording));
  // Handing over counts as a successful build. An app object exists, and handedToRunningInstance()
  // is what tells this case from a normal start.
  ASSERT_TRUE(app.ok()) << app.error().message;
  EXPECT_TRUE((*app)->handedToRunningInstance());
  EXPECT_EQ((*app)->run(), 0);
  EXPECT_FALSE(hookRan);
  EXPECT_TRUE(recording->statusItems.empty());
  // The log is read after run(), so it also proves that run() started no loop and did no clean-up:
  // the claim is the last thing the backend hears.
  const std::vector<std::string> expected{"create-event-loop", "claim-single-instance test.redar"};
  EXPECT_EQ(recording->log, expected);
}

TEST(SingleInstance, TheRunningInstanceHearsOfEachLaterStart) {
  auto context = makeContext(standardGrants());
  context.config.singleInstance = true;
  auto harness = buildApp(std::move(context));
  ASSERT_FALSE(harness.app->handedToRunningInstance());
  EXPECT_EQ(harness.recording->log.at(1), "claim-single-instance test.redar");
  int heard = 0;
  // The handler is set after the build and before run(). Two later starts must give two calls, so
  // it has to stay registered after its first use.
  harness.app->onAnotherInstance([&](App&) { ++heard; });
  harness.recording->steps.push_back([&] { harness.recording->events->anotherInstanceStarted(); });
  harness.recording->steps.push_back([&] { harness.recording->events->anotherInstanceStarted(); });
  // The exit is queued last because steps run in order; placed earlier, it could end the loop
  // before both starts were heard.
  harness.recording->steps.push_back([&] { harness.app->requestExit(0); });
  EXPECT_EQ(harness.app->run(), 0);
  EXPECT_EQ(heard, 2);
}

TEST(SingleInstance, WithoutTheSettingNothingIsClaimedAndAFailedClaimFailsTheBuild) {
  auto plain = buildApp(makeContext(standardGrants()));
  // The whole log is searched, not just index 1, so a claim made at any later point of the build
  // would be found as well.
  EXPECT_EQ(std::count(plain.recording->log.begin(), plain.recording->log.end(), "claim-single-instance test.redar"),
            0);

  auto context = makeContext(standardGrants());
  context.config.singleInstance = true;
  auto recording = std::make_shared<testing::Recording>();
  // A name in `failing` makes that backend call fail with the text "<name> failed". The build must
  // return that text unchanged, and a failed claim must not be taken for a running instance, which
  // would give a successful build.
  recording->failing.insert("claim-single-instance");
  AppBuilder builder;
  auto app = builder.build(std::move(context), std::make_unique<testing::RecordingBackend>(recording));
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "claim-single-instance failed");
}

TEST(StartUp, EachBuildStepFailureIsABuildFailure) {
  const std::pair<const char*, const char*> cases[] = {
      {"create-event-loop", "create-event-loop failed"},
      {"install-default-menu", "install-default-menu failed"},
      {"create-status-item", "create-status-item failed"},
  };
  for (const auto& [step, expected] : cases) {
    // Each round has its own recording and builder, so one failing step cannot influence the next.
    // The backend's message must come out as it is, and run-loop must be missing from the log
    // because the failure belongs to build().
    auto recording = std::make_shared<testing::Recording>();
    recording->failing.insert(step);
    AppBuilder builder;
    auto app = builder.build(makeContext({}), std::make_unique<testing::RecordingBackend>(recording));
    ASSERT_FALSE(app.ok()) << step;
    EXPECT_EQ(app.error().message, expected);
    EXPECT_EQ(std::count(recording->log.begin(), recording->log.end(), "run-loop"), 0);
  }
}

TEST(StartUp, AServiceThatCannotInitialiseIsABuildFailure) {
  auto context = makeContext({});
  // The parenthesis in this rule is never closed, so it cannot be compiled as a regular
  // expression. The test wants that reported by build(), not at the first opener:open call from a
  // page.
  context.config.serviceSettings["opener"] = {{"open", "^(unclosed"}};
  AppBuilder builder;
  builder.service(makeUrlOpenerService());
  auto app = builder.build(std::move(context),
                           std::make_unique<testing::RecordingBackend>(std::make_shared<testing::Recording>()));
  ASSERT_FALSE(app.ok());
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  // Text after "invalid address rule" is left open and gets printed if the check fails.
  EXPECT_EQ(app.error().message.rfind("failed to initialise the opener service: invalid address rule", 0), 0u)
      << app.error().message;
}

TEST(StartUpDeathTest, LaunchFailuresAbortWithTheirReport) {
  // In this style the death test runs the test binary again for each statement instead of only
  // forking, which is the sounder choice where threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The app is built inside the statement, so it lives and dies in the child process. The pattern
  // is matched against the child's error output, and with ^ and $ the report must be all of it: a
  // log line before or after would fail the test.
  EXPECT_DEATH(
      {
        auto harness = buildApp(makeContext({}), [](App&) { return Result<void>(fail("no tray here")); });
        (void)harness.app->run();
      },
      "^Failed to setup app: error encountered during setup hook: no tray here\n$");
  // The failure is added after buildApp because the window is created in run(), not in build().
  // The report goes without the "error encountered during setup hook" part, since the hook is not
  // what failed.
  EXPECT_DEATH(
      {
        auto harness = buildApp(makeContext({}));
        harness.recording->failing.insert("create-window");
        (void)harness.app->run();
      },
      "^Failed to setup app: create-window failed\n$");
}

TEST(Exit, QuitAndExitRequestsEndWithTheirStatus) {
  auto quit = buildApp(makeContext({}));
  // A quit from the host arrives as a backend event, while the second half asks through the app
  // itself. Both ways must end run() with 0.
  quit.recording->steps.push_back([&] { static_cast<BackendEvents*>(quit.recording->events)->quitRequested(); });
  EXPECT_EQ(quit.app->run(), 0);

  auto exit = buildApp(makeContext({}));
  exit.recording->steps.push_back([&] { exit.app->requestExit(0); });
  EXPECT_EQ(exit.app->run(), 0);
  EXPECT_EQ(exit.recording->log.back(), "remove-status-item 1");  // clean-up ran
}

TEST(Exit, ClosingOneOfTwoWindowsKeepsRunning) {
  auto harness = buildApp(makeContext({}, {"main", "other"}));
  auto& rec = *harness.recording;
  rec.steps.push_back([&] { rec.closeWindow("other"); });
  rec.steps.push_back([&] {
    EXPECT_EQ(harness.app->getWindow("other"), nullptr);
    EXPECT_NE(harness.app->getWindow("main"), nullptr);
    // The second step runs at all only because closing "other" left the loop alive, and an unset
    // exit status shows that no end was even requested. Closing "main", now the last window, then
    // ends the loop.
    EXPECT_FALSE(rec.exitStatus);
    rec.closeWindow("main");
  });
  EXPECT_EQ(harness.app->run(), 0);
}

TEST(Windows, ShowAndFocusActAtOnceOnTheMainThreadAndQueueFromOthers) {
  auto harness = buildApp(makeContext({}));
  auto& rec = *harness.recording;
  rec.steps.push_back([&] {
    Window* main = harness.app->getWindow("main");
    ASSERT_NE(main, nullptr);
    // While the window is minimised the focus request has no effect and is logged as
    // focus-window-ignored, yet focus() still reports success. Callers cannot learn from the
    // result whether the window really got the focus.
    rec.windows.begin()->second.minimised = true;
    EXPECT_TRUE(main->focus().ok());
    rec.windows.begin()->second.minimised = false;
    EXPECT_TRUE(main->show().ok());
    EXPECT_TRUE(main->focus().ok());
    // Off the main thread show() succeeds as soon as the work is queued: the log has post-to-loop
    // first and show-window later, when the loop reaches it. join() completes the posting before
    // the exit is queued, which keeps the exit behind it.
    std::thread([main] { EXPECT_TRUE(main->show().ok()); }).join();
    rec.steps.push_back([&] { harness.app->requestExit(0); });  // after the queued show
  });
  EXPECT_EQ(harness.app->run(), 0);
  // Indexes 0 to 4 are the start-up calls, ending with create-window main. The five entries from
  // index 5 are the effects of this test's step, in order.
  const std::vector<std::string> tail(rec.log.begin() + 5, rec.log.begin() + 10);
  EXPECT_EQ(tail, (std::vector<std::string>{"focus-window-ignored main", "show-window main", "focus-window main",
                                            "post-to-loop", "show-window main"}));
  EXPECT_EQ(harness.app->getWindow("nothing"), nullptr);
}

// Fixture for messages from pages, with two windows, "main" and "other". SetUp already queues the
// exit, so a test gives its whole body to inLoop, which runs the application from launch to end.
// Things that the recording keeps, such as opened addresses, can still be checked after that.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = buildApp(makeContext(standardGrants(), {"main", "other"}));
    harness_.recording->steps.push_back([this] { harness_.app->requestExit(0); });
  }
  // Runs `body` inside the loop, after launch.
  void inLoop(std::function<void()> body) {
    // The front of the queue is needed because SetUp has already queued the exit: at the back, the
    // body would come after it.
    harness_.recording->steps.push_front(std::move(body));
    ASSERT_EQ(harness_.app->run(), 0);
  }
  // Sends with an explicit page address, by default the root of the internal origin. The test on
  // committed documents calls the recording's form without a page instead, where the current
  // document decides.
  testing::BridgeOutcome send(const std::string& text, const std::string& window = "main",
                              const std::string& page = "redar://localhost/") {
    return harness_.recording->sendBridgeMessage(window, page, text);
  }
  std::size_t logged(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(harness_.recording->log.begin(), harness_.recording->log.end(), entry));
  }
  test::Harness harness_;
};

TEST_F(Bridge, RunsGrantedCommandsAndRefusesEverythingElse) {
  inLoop([&] {
    App& app = *harness_.app;
    EXPECT_EQ(replyOf(send(message(app, "window:start-dragging"))), (nlohmann::json{{"id", 11}, {"data", nullptr}}));
    EXPECT_EQ(replyOf(send(message(app, "window:internal-toggle-maximize"))),
              (nlohmann::json{{"id", 11}, {"data", nullptr}}));

    struct Refusal {
      std::string text;
      std::string window;
      std::string page;
      std::string expected;
    };
    // Each row fails for its own reason: no grant, a window without the grant, a foreign page, a
    // host that only begins with "localhost", a wrong key, and a granted command the host lacks.
    // The first four share one wording, so the reply does not tell a page which check refused it.
    const Refusal refusals[] = {
        {message(app, "window:set-title", {{"title", "x"}}), "main", "redar://localhost/",
         "command window:set-title not allowed"},
        {message(app, "window:start-dragging"), "other", "redar://localhost/",
         "command window:start-dragging not allowed"},
        {message(app, "window:start-dragging"), "main", "https://evil.example.test/",
         "command window:start-dragging not allowed"},
        {message(app, "window:start-dragging"), "main", "redar://localhostevil/",
         "command window:start-dragging not allowed"},
        {message(app, "window:start-dragging", nullptr, "forged"), "main", "redar://localhost/",
         "command window:start-dragging refused: the host bridge key does not match"},
        {message(app, "app:version"), "main", "redar://localhost/",
         "command app:version is not supported by this host"},
    };
    for (const auto& refusal : refusals) {
      EXPECT_EQ(replyOf(send(refusal.text, refusal.window, refusal.page)),
                (nlohmann::json{{"id", 12}, {"data", refusal.expected}}))
          << refusal.text;
    }
    // The count proves that refusals have no effect. The rows above sent start-dragging for "main"
    // three more times; had one been carried out, the count would be above 1.
    EXPECT_EQ(logged("start-dragging main"), 1u);
    EXPECT_EQ(logged("toggle-maximize main"), 1u);
    // Text that does not parse holds no callback id to answer, so the failure shows up as a
    // transport error and not as a reply with id 12.
    EXPECT_TRUE(send("{not json").transportError.has_value());
  });
}

TEST_F(Bridge, OpenerOpensOnlyAddressesThatPassTheRule) {
  inLoop([&] {
    App& app = *harness_.app;
    EXPECT_EQ(replyOf(send(message(app, "opener:open", {{"path", "https://example.test/help"}})))["id"], 11);
    // An https scheme alone is not enough for the rule. The refusal must name the command, but the
    // rest of its wording is left free.
    const auto refused = replyOf(send(message(app, "opener:open", {{"path", "https://a"}})));
    EXPECT_EQ(refused["id"], 12);
    EXPECT_NE(refused["data"].get<std::string>().find("opener:open"), std::string::npos);
    EXPECT_EQ(replyOf(send(message(app, "opener:open", {{"path", "file:///etc/passwd"}})))["id"], 12);
    // A payload without "path" is answered at the error callback like a refused address, so the
    // page still gets its reply.
    EXPECT_EQ(replyOf(send(message(app, "opener:open", nlohmann::json::object())))["id"], 12);
  });
  // Four calls were made and one address reached the host, so the refused ones were stopped before
  // the backend.
  EXPECT_EQ(harness_.recording->openedUris, (std::vector<std::string>{"https://example.test/help"}));
}

TEST_F(Bridge, EventsReachEveryListenerAndStopAfterUnlisten) {
  inLoop([&] {
    App& app = *harness_.app;
    std::vector<nlohmann::json> hostSeen;
    app.listen("sync-now", [&](const HostEvent& event) { hostSeen.push_back(event.payload); });
    EXPECT_TRUE(app.emit("sync-now", nullptr).ok());  // no page listener: no script runs
    EXPECT_EQ(logged("evaluate-script main"), 0u);

    const auto listened = replyOf(send(message(app, "event:listen", {{"event", "sync-now"}, {"handler", 42}})));
    ASSERT_EQ(listened["id"], 11);
    // Two numbers are in play. The handler, 42, is the page's own and comes back as the first
    // argument of __run; this id is given by the host, travels inside the event and is what
    // event:unlisten asks for.
    const auto eventId = listened["data"].get<std::uint64_t>();
    EXPECT_TRUE(app.emit("sync-now", nullptr).ok());
    // A reference, not a copy, so the size checks further down see scripts that run later.
    const auto& scripts = harness_.recording->windows.at(harness_.recording->windowId("main")).scripts;
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], "window.__REDAR_BRIDGE__.__run(42,{\"event\":\"sync-now\",\"id\":" + std::to_string(eventId) +
                              ",\"payload\":null});");

    // A page's emit reaches the host and the page's own listener.
    EXPECT_EQ(replyOf(send(message(app, "event:emit", {{"event", "sync-now"}, {"payload", {{"n", 1}}}})))["id"], 11);
    EXPECT_EQ(scripts.size(), 2u);
    // The host listener was there from the start and so has three entries: null from each of the
    // two app.emit calls, then the page's payload. The page listener missed the first emit, which
    // is why it has two scripts.
    EXPECT_EQ(hostSeen, (std::vector<nlohmann::json>{nullptr, nullptr, {{"n", 1}}}));

    EXPECT_EQ(replyOf(send(message(app, "event:unlisten", {{"event", "sync-now"}, {"eventId", eventId}})))["id"], 11);
    // The emit still succeeds with no page listener left; the script count staying at 2 shows that
    // the page is no longer called.
    EXPECT_TRUE(app.emit("sync-now", nullptr).ok());
    EXPECT_EQ(scripts.size(), 2u);
    EXPECT_EQ(replyOf(send(message(app, "event:listen", {{"event", "bad name!"}, {"handler", 1}})))["id"], 12);
  });
}

TEST_F(Bridge, ANewPageForgetsTheOldPagesListeners) {
  inLoop([&] {
    App& app = *harness_.app;
    ASSERT_EQ(replyOf(send(message(app, "event:listen", {{"event", "sync-now"}, {"handler", 1}})))["id"], 11);
    EXPECT_EQ(app.pageListenerCount(), 1u);
    // The address is the same as before, yet the commit alone clears the listeners. A handler
    // number has meaning only in the document that registered it, so keeping it would call into a
    // page that does not know it.
    harness_.recording->commitPage("main", "redar://localhost/");
    EXPECT_EQ(app.pageListenerCount(), 0u);
  });
}

// A message belongs to the document committed when it arrives. A foreign document that starts a
// load of the internal origin and posts at once is still the committed one: refused, key or not.
TEST_F(Bridge, AMessageIsJudgedByTheCommittedDocument) {
  inLoop([&] {
    App& app = *harness_.app;
    auto& rec = *harness_.recording;
    // The same text, with the right key, is sent four times. Only the committed document changes
    // between the sends, so it alone accounts for the different answers.
    const std::string call = message(app, "window:start-dragging");
    const nlohmann::json refused{{"id", 12}, {"data", "command window:start-dragging not allowed"}};

    EXPECT_EQ(replyOf(rec.sendBridgeMessage("main", call)), refused) << "no document has committed yet";
    rec.commitPage("main", "https://evil.example.test/");
    ASSERT_TRUE(rec.navigate("main", "redar://localhost/"));  // starts, not committed
    EXPECT_EQ(replyOf(rec.sendBridgeMessage("main", call)), refused);
    rec.commitPage("main", "redar://localhost/");
    EXPECT_EQ(replyOf(rec.sendBridgeMessage("main", call))["id"], 11);
    rec.commitPage("main", "https://evil.example.test/");
    EXPECT_EQ(replyOf(rec.sendBridgeMessage("main", call)), refused) << "the internal page has gone";
    EXPECT_EQ(logged("start-dragging main"), 1u);
  });
}

TEST_F(Bridge, NavigationsStayAtTheInternalOrigin) {
  inLoop([&] {
    auto& rec = *harness_.recording;
    const std::pair<const char*, bool> cases[] = {
        {"redar://localhost/", true},
        {"redar://localhost/elsewhere?q=1#top", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"https://example.test/plain", false},
        {"http://127.0.0.1:47800/", false},
        {"file:///home/user/Documenti/relazione.pdf", false},
        {"redar://localhost.evil.test/", false},
        {"redar://localhost@evil.test/", false},
        {"data:text/html,<p>hi</p>", false},
        {"blob:https://evil.example.test/1", false},
        {"about:blank#x", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(rec.navigate("main", url), allowed) << url;
  });
}

TEST_F(Bridge, NewWindowRequestsGoToTheHandlerOrAreDropped) {
  inLoop([&] {
    App& app = *harness_.app;
    auto* events = harness_.recording->events;
    events->newWindowRequested(harness_.recording->windowId("main"), "https://files.example.test/a");  // downloaded
    std::vector<std::string> seen;
    app.onNewWindowRequest([&](App&, std::string_view label, std::string_view url) {
      seen.push_back(std::string(label) + " " + std::string(url));
    });
    events->newWindowRequested(harness_.recording->windowId("main"), "https://files.example.test/b");
    // Only the second address is here: the first request came before the handler was set and took
    // the download path. The window count below stays at the two made at launch.
    EXPECT_EQ(seen, (std::vector<std::string>{"main https://files.example.test/b"}));
    EXPECT_EQ(harness_.recording->windows.size(), 2u);
  });
}

}  // namespace
}  // namespace redar::rt
