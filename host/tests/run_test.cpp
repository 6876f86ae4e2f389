// Start-up of the host on the recording backend: order, the context thread, fatal paths.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>

#include "build_settings.hpp"
#include "context.hpp"
#include "redar/runtime/recording_backend.hpp"
#include "run.hpp"
#include "status_item.hpp"

namespace redar::host {
namespace {

// What the replaced parts observe during a start. The recording is shared with the backend, so its
// log can still be read after runWith() has destroyed the application; the other fields are
// written on the context thread and read after runWith() returns.
struct Probe {
  std::shared_ptr<rt::testing::Recording> recording = std::make_shared<rt::testing::Recording>();
  std::size_t stackBytes = 0;
  std::string threadName;
  bool onOtherThread = false;
};

// Real context and real setup hook, each wrapped to leave a mark in the log, on a recording
// backend. The lambdas hold the probe by reference, so it must outlive the run.
RunParts partsFor(Probe& probe) {
  RunParts parts;
  parts.backend = [&probe] { return std::make_unique<rt::testing::RecordingBackend>(probe.recording); };
  // Taken here, outside the lambda: inside it, pthread_self() would name the context thread and
  // the comparison would prove nothing.
  const auto mainThread = pthread_self();
  parts.buildContext = [&probe, mainThread] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &probe.stackBytes);
    pthread_attr_destroy(&attributes);
    // Linux limits a thread name to 16 bytes with its terminating zero; "build-context" needs 14.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    probe.threadName = name;
    probe.onOtherThread = !pthread_equal(pthread_self(), mainThread);
    probe.recording->log.push_back("build-context");
    return buildContext();
  };
  parts.setupHook = [&probe](rt::App& app) {
    probe.recording->log.push_back("setup-hook");
    return setupStatusItem(app);
  };
  return parts;
}

TEST(Run, StartsInOrderOnAnEightMebibyteContextThreadAndEndsWithZero) {
  Probe probe;
  // Steps run while the loop does. Closing the window leads to the "quit-loop" entry expected
  // below, and so to the return of runWith().
  probe.recording->steps.push_back([&] { probe.recording->closeWindow("main"); });
  EXPECT_EQ(runWith(partsFor(probe)), 0);
  EXPECT_EQ(probe.stackBytes, 8u * 1024 * 1024);
  EXPECT_EQ(probe.threadName, "build-context");
  EXPECT_TRUE(probe.onOtherThread);
  const std::vector<std::string> expected{"build-context",
                                          "create-event-loop",
                                          "claim-single-instance " + std::string(settings::kIdentifier),
                                          "install-default-menu Nuvora Redar",
                                          "create-status-item main",
                                          "run-loop",
                                          "create-window main",
                                          "setup-hook",
                                          "create-status-item",
                                          "window-closed main",
                                          "quit-loop none",
                                          "loop-ended",
                                          "destroy-all-windows",
                                          "remove-status-item 1",
                                          "remove-status-item 2"};
  // Compares the whole log, so an extra or misplaced call fails too. The context comes before the
  // event loop, and the setup hook after the window. Two status items appear: "main" from the
  // configuration and the unnamed one from setupStatusItem(); both are removed at the end.
  EXPECT_EQ(probe.recording->log, expected);
  // Index 0 is the configured item, created first, which carries the image of the context.
  const auto& item = probe.recording->statusItems.at(0);
  EXPECT_EQ(item.image->width, 256u);
  EXPECT_TRUE(item.imageIsTemplate);
}

// A later start brings the hidden window forward as "Apri Nuvora Redar" does; a start that finds the
// application running opens nothing and ends with 0.
TEST(Run, SingleInstance) {
  Probe running;
  running.recording->steps.push_back([&] {
    // Only one window exists at this point, so the first entry is "main".
    running.recording->windows.begin()->second.visible = false;
    running.recording->log.push_back("-- another start");
    running.recording->events->anotherInstanceStarted();
  });
  running.recording->steps.push_back([&] { running.recording->closeWindow("main"); });
  EXPECT_EQ(runWith(partsFor(running)), 0);
  // The marker separates the effects of the second start from the entries of the first; the two
  // entries right after it must be the show and then the focus.
  const auto started = std::find(running.recording->log.begin(), running.recording->log.end(), "-- another start");
  ASSERT_NE(started, running.recording->log.end());
  EXPECT_EQ(std::vector<std::string>(started + 1, started + 3),
            (std::vector<std::string>{"show-window main", "focus-window main"}));

  Probe second;
  second.recording->anotherInstanceRunning = true;
  EXPECT_EQ(runWith(partsFor(second)), 0);
  // The context is built before the instance claim, so it is logged even by a start that then
  // hands over. Nothing may follow the claim: no window, no setup hook, no loop.
  EXPECT_EQ(second.recording->log,
            (std::vector<std::string>{"build-context", "create-event-loop",
                                      "claim-single-instance " + std::string(settings::kIdentifier)}));
  EXPECT_TRUE(second.recording->statusItems.empty());
}

TEST(Run, ThreadAndBuildFailuresAreReportedForStatus101) {
  Probe unthreadable;
  auto parts = partsFor(unthreadable);
  parts.contextStackBytes = std::size_t{1} << 62;  // no system gives a thread this much stack
  try {
    (void)runWith(std::move(parts));
    ADD_FAILURE() << "start-up went on without its context thread";
  } catch (const FatalStartupError& error) {
    // The text names 8MiB whatever size was asked for, because runWith() has it as a fixed string.
    // The next check makes sure that a reason follows the prefix.
    EXPECT_EQ(std::string(error.what()).rfind("unable to create thread with 8MiB stack: ", 0), 0u) << error.what();
    EXPECT_GT(std::string(error.what()).size(), std::string("unable to create thread with 8MiB stack: ").size());
  }

  Probe noLoop;
  noLoop.recording->failing.insert("create-event-loop");
  try {
    (void)runWith(partsFor(noLoop));
    ADD_FAILURE() << "start-up went on without an event loop";
  } catch (const FatalStartupError& error) {
    // The failure comes back from build() as a result, and runWith() puts its own prefix before
    // the backend's message.
    EXPECT_STREQ(error.what(), "error while running Nuvora Redar: create-event-loop failed");
  }
  EXPECT_EQ(std::count(noLoop.recording->log.begin(), noLoop.recording->log.end(), "run-loop"), 0);
}

TEST(RunDeathTest, AFailingContextEndsAtOnceWith101) {
  // This style runs the test program anew for the child instead of continuing from a plain fork,
  // which matters because runWith() starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Probe probe;
  auto parts = partsFor(probe);
  // Thrown and caught on the context thread, where the process exits at once; no FatalStartupError
  // reaches the caller, hence the exit check instead of a catch.
  parts.buildContext = []() -> rt::AppContext { throw std::runtime_error("invalid semantic version '1.x'"); };
  EXPECT_EXIT((void)runWith(std::move(parts)), ::testing::ExitedWithCode(101),
              "^the generated application context failed during its creation: invalid semantic version '1.x'\n$");
}

TEST(RunDeathTest, LaunchFailuresAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Probe hookFails;
  auto parts = partsFor(hookFails);
  parts.setupHook = [](rt::App&) { return rt::Result<void>(rt::fail("status area unavailable")); };
  // The anchors require this message to be all that standard error holds.
  EXPECT_DEATH((void)runWith(std::move(parts)),
               "^Failed to setup app: error encountered during setup hook: status area unavailable\n$");

  Probe windowFails;
  windowFails.recording->failing.insert("create-window");
  // The window is created before the setup hook runs, so the message does not mention the hook.
  EXPECT_DEATH((void)runWith(partsFor(windowFails)), "^Failed to setup app: create-window failed\n$");
}

}  // namespace
}  // namespace redar::host
