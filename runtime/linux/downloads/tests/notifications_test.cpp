// The desktop notifier against a notification server written for the test, on a private bus.
#include <redar/downloads/notifications.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_notification_server.hpp"

using namespace redar::downloads;
using redar::downloads::testing::FakeNotificationServer;
using redar::testing::spinFor;
using redar::testing::spinUntil;

namespace {

// Sends notifications through desktopNotifier to a FakeNotificationServer in the same process and
// compares what the server recorded and which callbacks ran. Delivery is asynchronous, so the
// tests spin until an expected record or callback appears, for at most five seconds, and spin for
// a fixed time where something must not happen. Every server owns the same bus name, so each one
// lives only for its test or loop pass.
TEST(DesktopNotifier, WithoutAServerNothingHappensAndALaterServerIsReached) {
  Notifier notify = desktopNotifier("Nuvora Redar", "nuvora-redar");
  notify({.summary = "Download completato", .body = "a.txt è stato salvato in /tmp"});
  // Lets the first notification fail while nobody owns the name; sent too late, it could reach the
  // server below and make the count 2.
  spinFor(std::chrono::milliseconds(200));

  FakeNotificationServer server({"body"});
  ASSERT_TRUE(server.owned());
  notify({.summary = "Download non riuscito", .body = "Impossibile scaricare b.txt", .failed = true});
  ASSERT_TRUE(spinUntil([&] { return !server.received().empty(); }, std::chrono::seconds(5)));
  spinFor(std::chrono::milliseconds(100));
  ASSERT_EQ(server.received().size(), 1u) << "the first one had nowhere to go";
  const auto& r = server.received()[0];
  EXPECT_EQ(r.app, "Nuvora Redar");
  EXPECT_EQ(r.icon, "nuvora-redar");
  EXPECT_EQ(r.summary, "Download non riuscito");
  EXPECT_EQ(r.body, "Impossibile scaricare b.txt");
  // A failed download is sent with urgency 2, while the ordinary ones below carry 1.
  EXPECT_EQ(r.urgency, 2);
}

TEST(DesktopNotifier, EscapesTheBodyOnlyForAServerThatReadsMarkup) {
  const std::string body = "<b>R&D</b>.txt è stato salvato in /tmp";
  struct Case {
    std::vector<std::string> capabilities;
    std::string expected;
  };
  // The same body goes out twice: unchanged when only "body" is announced, escaped once
  // "body-markup" is there too.
  const Case cases[] = {
      {{"body"}, body},
      {{"body", "body-markup"}, "&lt;b&gt;R&amp;D&lt;/b&gt;.txt è stato salvato in /tmp"},
  };
  for (const auto& c : cases) {
    FakeNotificationServer server(c.capabilities);
    ASSERT_TRUE(server.owned());
    // The notifier is a temporary, gone at the end of this statement, so a notification still on
    // its way must not depend on it staying alive.
    desktopNotifier("Nuvora Redar")({.summary = "Download completato", .body = body});
    ASSERT_TRUE(spinUntil([&] { return !server.received().empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(server.received()[0].summary, "Download completato");
    EXPECT_EQ(server.received()[0].body, c.expected);
    // The server's record starts at 0, so 1 shows that the urgency hint was really sent.
    EXPECT_EQ(server.received()[0].urgency, 1);
  }
}

// Two notifications with actions: each invocation reaches the notification it names, and only until
// the server closes it; a server that does not announce actions is offered none.
TEST(DesktopNotifier, RoutesEachInvokedActionToItsNotificationUntilItIsClosed) {
  FakeNotificationServer server({"body", "actions"});
  ASSERT_TRUE(server.owned());
  std::vector<std::string> invoked;
  const auto withActions = [&](const std::string& name) {
    Notification n{.summary = "Download completato", .body = name};
    n.actions = {{"default", "Apri"}, {"open", "Apri"}, {"show", "Mostra nella cartella"}};
    // The name is captured by value because the callback outlives this lambda's call; the prefix
    // later tells which notification was reached.
    n.activated = [&invoked, name](const std::string& key) { invoked.push_back(name + ":" + key); };
    return n;
  };
  Notifier notify = desktopNotifier("Nuvora Redar");
  notify(withActions("a"));
  // Waiting here before sending the second fixes the order of the records, so index 0 is "a" and
  // index 1 is "b".
  ASSERT_TRUE(spinUntil([&] { return server.received().size() == 1; }, std::chrono::seconds(5)));
  notify(withActions("b"));
  ASSERT_TRUE(spinUntil([&] { return server.received().size() == 2; }, std::chrono::seconds(5)));
  const auto a = server.received()[0];
  const auto b = server.received()[1];
  EXPECT_EQ(a.actions, (std::vector<std::string>{"default", "Apri", "open", "Apri", "show", "Mostra nella cartella"}));
  spinFor(std::chrono::milliseconds(100));  // Notify's answers, which carry the ids, reach the notifier

  // Invoked in the reverse of the sending order, so routing by anything but the id would show up
  // in the final comparison.
  server.invoke(b.id, "show");
  server.invoke(a.id, "default");
  // The server numbers from 41, so this is 41 + 42 + 100 = 183, an id it never gave out.
  server.invoke(a.id + b.id + 100, "open");  // no notification of this notifier
  ASSERT_TRUE(spinUntil([&] { return invoked.size() >= 2; }, std::chrono::seconds(5)));
  server.close(a.id);
  spinFor(std::chrono::milliseconds(100));
  server.invoke(a.id, "open");  // closed: nothing happens
  // Signals from one connection arrive in the order sent, so once "b:open" is recorded the signal
  // for the closed "a" has already been delivered.
  server.invoke(b.id, "open");
  ASSERT_TRUE(spinUntil([&] { return invoked.size() >= 3; }, std::chrono::seconds(5)));
  spinFor(std::chrono::milliseconds(200));
  EXPECT_EQ(invoked, (std::vector<std::string>{"b:show", "a:default", "b:open"}));
}

TEST(DesktopNotifier, OffersNoActionsToAServerWithoutThem) {
  FakeNotificationServer server({"body"});
  ASSERT_TRUE(server.owned());
  bool activated = false;
  Notification n{.summary = "Download completato", .body = "a"};
  n.actions = {{"default", "Apri"}};
  n.activated = [&](const std::string&) { activated = true; };
  desktopNotifier("Nuvora Redar")(n);
  ASSERT_TRUE(spinUntil([&] { return !server.received().empty(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(server.received()[0].actions.empty());
  spinFor(std::chrono::milliseconds(100));
  // The id is real, so a callback registered despite the missing capability would run here.
  server.invoke(server.received()[0].id, "default");
  spinFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(activated);
}

}  // namespace
