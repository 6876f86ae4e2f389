// A page's request for a new window: http and https addresses go to the backend's download path,
// every other address is dropped, and no window ever opens.
#include <gtest/gtest.h>

#include <algorithm>

#include "redar/runtime/app.hpp"
#include "test_support.hpp"

namespace redar::rt {
namespace {

using test::buildApp;
using test::makeContext;

// Runs `body` inside the loop of a freshly built application and ends the loop afterwards.
void inLoop(test::Harness& harness, const std::function<void()>& body) {
  // The exit is requested in the same step as the body, so the body has finished by then.
  // Capturing by reference is fine because run() is called below, before this function returns.
  harness.recording->steps.push_back([&] {
    body();
    harness.app->requestExit(0);
  });
  ASSERT_EQ(harness.app->run(), 0);
}

TEST(NewWindowDownloads, OnlyWebAddressesReachTheDownloadPath) {
  struct Case {
    std::string url;
    bool downloaded;
  };
  const std::vector<Case> cases{
      {"http://127.0.0.1:47800/api/download/f1?expires=9&sig=ab", true},
      {"https://files.example.test/report.pdf", true},
      {"HTTPS://Files.Example.Test/B", true},
      {"https://user@files.example.test/c", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/plain,hello", false},
      {"redar://localhost/index.html", false},
      {"mailto:someone@example.test", false},
      {"about:blank", false},
      {"ftp://files.example.test/f", false},
      {"//files.example.test/scheme-relative", false},
      {"https:///no-host", false},
      {"http://", false},
      {"https://user@/no-host", false},
      {"https://:443/no-host", false},
      {"https://files.example.test/a b", false},
      {"https://files.example.test/a\nb", false},
      {"", false},
  };
  auto harness = buildApp(makeContext({}));
  inLoop(harness, [&] {
    const WindowId main = harness.recording->windowId("main");
    for (const auto& c : cases) harness.recording->events->newWindowRequested(main, c.url);
  });

  // The expectation is taken from the table in its order, so the comparison also proves that the
  // four accepted addresses arrive in sequence and unaltered.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.downloaded) expected.push_back(c.url);
  }
  EXPECT_EQ(harness.recording->downloadedUris, expected);
  EXPECT_TRUE(harness.recording->openedUris.empty());
  // The single creation is the one at launch. With openedUris empty as well, no request turned
  // into a window or went to the host's opener.
  EXPECT_EQ(std::count(harness.recording->log.begin(), harness.recording->log.end(), "create-window main"), 1);
}

TEST(NewWindowDownloads, AFailingDownloadOrAnUnknownWindowChangesNothingElse) {
  auto harness = buildApp(makeContext({}));
  harness.recording->failing.insert("download-uri");
  bool mainStillThere = false;
  inLoop(harness, [&] {
    auto* events = harness.recording->events;
    events->newWindowRequested(harness.recording->windowId("main"), "https://files.example.test/a");
    // No window has the id 999. The request must be dropped early, even though its address alone
    // would qualify for a download.
    events->newWindowRequested(WindowId{999}, "https://files.example.test/from-nowhere");
    mainStillThere = harness.app->getWindow("main") != nullptr;
  });
  EXPECT_TRUE(mainStillThere);
  EXPECT_TRUE(harness.recording->downloadedUris.empty());
  // The log records the attempt even when the backend fails, while downloadedUris stays empty.
  // Counting log entries is therefore the way to tell the failed request from the one that was
  // never passed on.
  const auto attempts = std::count_if(harness.recording->log.begin(), harness.recording->log.end(),
                                      [](const std::string& entry) { return entry.rfind("download-uri ", 0) == 0; });
  EXPECT_EQ(attempts, 1);  // the failing one; the unknown window's request never reached the backend
}

TEST(NewWindowDownloads, AHandlerTakesTheRequestsInsteadOfTheDownloadPath) {
  auto harness = buildApp(makeContext({}));
  std::vector<std::string> seen;
  // Once a handler is set it receives the window's label and the address, and the download path is
  // left out entirely. The address here is one that would otherwise be downloaded, so the empty
  // list at the end means something.
  harness.app->onNewWindowRequest([&](App&, std::string_view label, std::string_view url) {
    seen.push_back(std::string(label) + " " + std::string(url));
  });
  inLoop(harness, [&] {
    harness.recording->events->newWindowRequested(harness.recording->windowId("main"), "https://files.example.test/a");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"main https://files.example.test/a"}));
  EXPECT_TRUE(harness.recording->downloadedUris.empty());
}

}  // namespace
}  // namespace redar::rt
