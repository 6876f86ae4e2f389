// The real host's two status-bar items, seen as a tray sees them: registered with a watcher (this
// test's own), their StatusNotifierItem properties, the menu over DBusMenu, and what activating the
// menu entries and clicking the item do to the page, the window and the process.
//   redar_host_tray_tests <redar-host-probe>   (under Xvfb, on a private session bus)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bus_helpers.hpp"
#include "host_process.hpp"
#include "test_watcher.hpp"

namespace redar::testing {
namespace {

std::string probePath;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Takes ownership of a GVariant.
using Variant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;
Variant hold(GVariant* value) {
  return Variant(value, g_variant_unref);
}

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;
};

// One status item as read over the bus.
struct Item {
  std::string busName;
  std::string id;
  std::string title;
  std::string tooltipTitle;
  bool itemIsMenu = false;
  std::string menuPath;
  std::vector<Pixmap> pixmaps;
};

struct MenuEntry {
  int32_t id = 0;
  std::string label;
  bool enabled = false;
  bool operator==(const MenuEntry&) const = default;
};

class HostTray : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = newSessionConnection(); }
  void TearDown() override {
    host_.reset();
    watcher_.reset();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  void startWatcher() {
    watcher_ = std::make_unique<TestWatcher>();
    ASSERT_TRUE(watcher_->waitUntilOwned());
  }

  void startHost(const std::string& endBy) {
    host_ = std::make_unique<HostProcess>(probePath, std::vector<std::string>{"--end-by", endBy});
    ASSERT_TRUE(host_->started()) << host_->describe();
  }

  // Waits for the page's report: the document ran, its "sync-now" listener is in place.
  void waitForPage() {
    ASSERT_TRUE(spinUntil([&] { return pageReported(); }, std::chrono::seconds(30))) << host_->describe();
  }

  bool pageReported() const {
    const auto& lines = host_->lines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind("TITLE REPORT ", 0) == 0; });
  }

  // Waits for both items to register and reads them; the configured item first.
  std::vector<Item> registeredItems() {
    const bool both = spinUntil([&] { return watcher_->registrations().size() >= 2; }, std::chrono::seconds(30));
    EXPECT_TRUE(both) << host_->describe();
    std::vector<Item> items;
    for (const auto& registration : watcher_->registrations()) items.push_back(readItem(registration.service));
    std::stable_partition(items.begin(), items.end(), [](const Item& item) { return item.id == "main"; });
    return items;
  }

  Item readItem(const std::string& busName) {
    Item item;
    item.busName = busName;
    GError* error = nullptr;
    auto reply = hold(call(bus_, busName, kItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", kItemInterface), &error));
    if (!reply) {
      ADD_FAILURE() << "GetAll on " << busName << ": " << (error ? error->message : "?");
      g_clear_error(&error);
      return item;
    }
    GVariant* properties = nullptr;
    g_variant_get(reply.get(), "(@a{sv})", &properties);
    auto held = hold(properties);
    const auto text = [&](const char* name) {
      const char* value = nullptr;
      return g_variant_lookup(properties, name, "&s", &value) ? std::string(value) : std::string("<absent>");
    };
    item.id = text("Id");
    item.title = text("Title");
    const char* path = nullptr;
    if (g_variant_lookup(properties, "Menu", "&o", &path)) item.menuPath = path;
    gboolean isMenu = FALSE;
    g_variant_lookup(properties, "ItemIsMenu", "b", &isMenu);
    item.itemIsMenu = isMenu;
    if (auto tooltip = hold(g_variant_lookup_value(properties, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")))) {
      const char* title = nullptr;
      g_variant_get_child(tooltip.get(), 2, "&s", &title);
      item.tooltipTitle = title;
    }
    if (auto pixmaps = hold(g_variant_lookup_value(properties, "IconPixmap", G_VARIANT_TYPE("a(iiay)")))) {
      for (gsize i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
        Pixmap pixmap;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps.get(), i, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
        gsize size = 0;
        const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        pixmap.argb.assign(data, data + size);
        g_variant_unref(bytes);
        item.pixmaps.push_back(std::move(pixmap));
      }
    }
    return item;
  }

  std::vector<MenuEntry> menuOf(const Item& item) {
    std::vector<MenuEntry> entries;
    GError* error = nullptr;
    auto reply = hold(call(bus_, item.busName, item.menuPath, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error));
    if (!reply) {
      ADD_FAILURE() << "GetLayout: " << (error ? error->message : "?");
      g_clear_error(&error);
      return entries;
    }
    GVariant* root = g_variant_get_child_value(reply.get(), 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
      const char* label = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
      gboolean enabled = TRUE;  // DBusMenu's default when the property is left out
      g_variant_lookup(properties, "enabled", "b", &enabled);
      entry.enabled = enabled;
      entries.push_back(entry);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return entries;
  }

  // A tray's click on a menu entry.
  void chooseMenuEntry(const Item& item, int32_t entry) {
    GError* error = nullptr;
    auto reply = hold(call(bus_, item.busName, item.menuPath, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", entry, "clicked", g_variant_new_int32(0), 0u), &error));
    EXPECT_TRUE(reply || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        << (error ? error->message : "?");  // quitting may end the process before it answers
    g_clear_error(&error);
  }

  // A tray's Activate (left click), ContextMenu (right) or SecondaryActivate (middle).
  void click(const Item& item, const char* method) {
    GError* error = nullptr;
    auto reply =
        hold(call(bus_, item.busName, kItemPath, kItemInterface, method, g_variant_new("(ii)", 10, 10), &error));
    EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "?");
    g_clear_error(&error);
  }

  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<TestWatcher> watcher_;
  std::unique_ptr<HostProcess> host_;
};

// Every pixel has the same colour; only the alpha carries the drawing (a template rendering).
void expectMonochromeWithShape(const Pixmap& pixmap) {
  ASSERT_EQ(pixmap.argb.size(), static_cast<size_t>(pixmap.width) * pixmap.height * 4);
  std::set<std::tuple<uint8_t, uint8_t, uint8_t>> colours;
  std::set<uint8_t> alphas;
  for (size_t i = 0; i < pixmap.argb.size(); i += 4) {
    alphas.insert(pixmap.argb[i]);
    colours.emplace(pixmap.argb[i + 1], pixmap.argb[i + 2], pixmap.argb[i + 3]);
  }
  EXPECT_EQ(colours.size(), 1u) << "a template rendering has one colour";
  EXPECT_TRUE(alphas.count(0) && alphas.size() > 1) << "the shape is drawn by the alpha";
}

TEST_F(HostTray, BothItemsRegisterWithTheirPropertiesAndTheMenu) {
  startWatcher();
  startHost("none");
  const auto items = registeredItems();
  ASSERT_EQ(items.size(), 2u) << host_->describe();
  EXPECT_EQ(watcher_->registrations().size(), 2u) << "each item registers once";

  const Item& configured = items[0];
  EXPECT_EQ(configured.id, "main");
  EXPECT_EQ(configured.title, "");
  EXPECT_EQ(configured.tooltipTitle, "");
  EXPECT_FALSE(configured.itemIsMenu) << "an item without a menu has none to open";
  EXPECT_EQ(configured.menuPath, "/NO_DBUSMENU");
  ASSERT_EQ(configured.pixmaps.size(), 1u);
  EXPECT_EQ(configured.pixmaps[0].width, 256);
  EXPECT_EQ(configured.pixmaps[0].height, 239);
  expectMonochromeWithShape(configured.pixmaps[0]);

  const Item& menuItem = items[1];
  EXPECT_NE(menuItem.id, "main");
  EXPECT_FALSE(menuItem.id.empty());
  EXPECT_EQ(menuItem.title, "");
  EXPECT_EQ(menuItem.tooltipTitle, "Nuvora Redar");
  EXPECT_TRUE(menuItem.itemIsMenu) << "a left click opens the menu";
  EXPECT_EQ(menuItem.menuPath, "/MenuBar");
  ASSERT_EQ(menuItem.pixmaps.size(), 1u) << "without an image or a title a tray would draw nothing";
  expectMonochromeWithShape(menuItem.pixmaps[0]);

  const std::vector<MenuEntry> expected{
      {1, "Apri Nuvora Redar", true}, {2, "Sincronizza ora", true}, {3, "Esci", true}};
  EXPECT_EQ(menuOf(menuItem), expected);
}

TEST_F(HostTray, WithoutAWatcherTheHostRunsAndItsItemsRegisterWhenOneAppears) {
  startHost("none");
  waitForPage();
  startWatcher();
  const auto items = registeredItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "main");
  EXPECT_EQ(items[1].tooltipTitle, "Nuvora Redar");
}

TEST_F(HostTray, SincronizzaOraDeliversSyncNowOnceWithANullPayload) {
  startWatcher();
  startHost("none");
  const auto items = registeredItems();
  ASSERT_EQ(items.size(), 2u);
  waitForPage();
  chooseMenuEntry(items[1], 2);
  EXPECT_TRUE(host_->waitForLine("TITLE SYNC-NOW 1 null")) << host_->describe();
  spinFor(std::chrono::milliseconds(1000));  // time for a second delivery to show, if there were one
  const auto& lines = host_->lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("TITLE SYNC-NOW", 0) == 0; }),
            1)
      << host_->describe();
}

TEST_F(HostTray, EsciEndsTheProcessWithStatusZero) {
  startWatcher();
  startHost("none");
  const auto items = registeredItems();
  ASSERT_EQ(items.size(), 2u);
  waitForPage();
  chooseMenuEntry(items[1], 3);
  EXPECT_EQ(host_->waitForExit(), std::optional<int>(0)) << host_->describe();
}

// Logout, `systemctl --user stop`, `kill` and Ctrl+C in a terminal: the host ends as through "Esci",
// with status 0 and its items gone from the bus.
TEST_F(HostTray, TerminationSignalsEndTheProcessInTheOrderlyWay) {
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    startWatcher();
    startHost("none");
    const auto items = registeredItems();
    ASSERT_EQ(items.size(), 2u);
    waitForPage();
    host_->sendSignal(signal);
    EXPECT_EQ(host_->waitForExit(), std::optional<int>(0)) << host_->describe();
    for (const auto& item : items) EXPECT_FALSE(nameHasOwner(bus_, item.busName)) << item.busName;
    host_.reset();
    watcher_.reset();
  }
}

// A second start finds the first running: it ends with 0 soon, opening nothing and registering no
// item, and the first brings its hidden window forward as "Apri Nuvora Redar" does.
TEST_F(HostTray, ASecondStartBringsTheRunningWindowForwardAndEndsWithZero) {
  startWatcher();
  startHost("hide");
  ASSERT_EQ(registeredItems().size(), 2u);
  ASSERT_TRUE(host_->waitForLine("STATE visible=0 active=0")) << host_->describe();

  const auto started = std::chrono::steady_clock::now();
  HostProcess second(probePath, {"--end-by", "close"});
  ASSERT_TRUE(second.started()) << second.describe();
  EXPECT_EQ(second.waitForExit(), std::optional<int>(0)) << second.describe();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_TRUE(second.lines().empty()) << "the second start showed a page or a window:\n" << second.describe();

  EXPECT_TRUE(host_->waitForLine("STATE visible=1 active=1")) << host_->describe();
  spinFor(std::chrono::milliseconds(1000));  // time for a late registration to show, if there were one
  EXPECT_EQ(watcher_->registrations().size(), 2u) << "one set of status items";

  // The first goes on running and a third start is handed over just the same.
  HostProcess third(probePath, {"--end-by", "close"});
  EXPECT_EQ(third.waitForExit(), std::optional<int>(0)) << third.describe();
  EXPECT_EQ(watcher_->registrations().size(), 2u);
}

// Without a session bus there is nothing to hand over to: the host starts and ends as usual.
TEST_F(HostTray, WithoutASessionBusTheHostStartsNormally) {
  HostProcess alone(probePath, {"--end-by", "close"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  ASSERT_TRUE(alone.started());
  EXPECT_EQ(alone.waitForExit(), std::optional<int>(0)) << alone.describe();
  EXPECT_TRUE(std::any_of(alone.lines().begin(), alone.lines().end(), [](const std::string& line) {
    return line.rfind("TITLE REPORT ", 0) == 0;
  })) << alone.describe();
}

// The probe hides the window once the page has reported; each case must bring it back, shown and
// with the keyboard focus, and only the last of its steps may do so.
TEST_F(HostTray, TheHiddenWindowComesForwardOnlyThroughApriOrALeftClickOnTheMenuItem) {
  using Step = std::function<void(const std::vector<Item>&)>;
  const Step rightClick = [this](const std::vector<Item>& items) { click(items[1], "ContextMenu"); };
  const Step middleClick = [this](const std::vector<Item>& items) { click(items[1], "SecondaryActivate"); };
  const Step leftClickOnConfigured = [this](const std::vector<Item>& items) { click(items[0], "Activate"); };
  const Step leftClick = [this](const std::vector<Item>& items) { click(items[1], "Activate"); };
  const Step apri = [this](const std::vector<Item>& items) { chooseMenuEntry(items[1], 1); };
  const std::vector<std::tuple<std::string, std::vector<Step>, Step>> cases{
      {"left click (Activate) on the menu item", {rightClick, middleClick, leftClickOnConfigured}, leftClick},
      {"Apri Nuvora Redar", {}, apri},
  };
  for (const auto& [name, ignored, forward] : cases) {
    SCOPED_TRACE(name);
    startWatcher();
    startHost("hide");
    const auto items = registeredItems();
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(host_->waitForLine("STATE visible=0 active=0")) << host_->describe();
    const std::size_t hidden = host_->lines().size();
    for (const auto& step : ignored) step(items);
    if (!ignored.empty()) spinFor(std::chrono::milliseconds(1000));
    for (std::size_t i = hidden; i < host_->lines().size(); ++i) {
      EXPECT_EQ(host_->lines()[i].rfind("STATE", 0), std::string::npos)
          << "the window changed before it was brought forward: " << host_->lines()[i];
    }
    forward(items);
    EXPECT_TRUE(host_->waitForLine("STATE visible=1 active=1")) << host_->describe();
    host_.reset();
    watcher_.reset();
  }
}

}  // namespace
}  // namespace redar::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <redar-host-probe>\n", argv[0]);
    return 2;
  }
  redar::testing::probePath = argv[1];
  return RUN_ALL_TESTS();
}
