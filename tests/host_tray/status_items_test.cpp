// The GTK backend's status items on a private session bus with the test watcher: the ids they get,
// what they refuse, clicks and menu activations as the core receives them, a replaced menu, removal,
// and the image an item without image or title shows.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bus_helpers.hpp"
#include "redar/runtime/linux_backend.hpp"
#include "test_watcher.hpp"

namespace redar::testing {
namespace {

using rt::StatusItemDescription;
using rt::StatusItemEvent;

// The core's side: records what the backend reports.
struct Events final : rt::BackendEvents {
  // Entries here are never cleared during a test, so the comparison at the end of the click test
  // also covers the three clicks before it and would show a menu id they had reported by mistake.
  std::vector<std::string> menuActivations;
  std::vector<StatusItemEvent> itemEvents;

  rt::ContentResponse contentRequested(rt::WindowId, std::string_view) override { return {}; }
  void bridgeMessage(rt::WindowId, std::string, rt::BridgeResponder) override {}
  void pageCommitted(rt::WindowId, std::string_view) override {}
  bool navigationRequested(rt::WindowId, std::string_view) override { return false; }
  void windowDestroyed(rt::WindowId) override {}
  // The id arrives as a view, so it is copied into an owned string that can still be compared
  // after the callback has returned.
  void menuActivated(std::string_view itemId) override { menuActivations.emplace_back(itemId); }
  void statusItemEvent(const StatusItemEvent& event) override { itemEvents.push_back(event); }
  void newWindowRequested(rt::WindowId, std::string) override {}
  void quitRequested() override {}
  void anotherInstanceStarted() override {}
};

// Two pixels: an opaque red one and a transparent blue one.
constexpr std::array<uint8_t, 8> kPixels{0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00};
// Two pixels wide and one high at four bytes a pixel makes 2 * 1 * 4 = 8 bytes, exactly the size
// of kPixels.
const rt::RgbaImage kImage{2, 1, kPixels};

// Each test drives the backend directly and then looks at the result from outside, as a panel
// would, through a bus connection of its own. Results arrive asynchronously, so the tests spin
// until a condition holds instead of checking right after a call.
class StatusItems : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend_->createEventLoop(events_).ok()) << "needs a display (run under xvfb-run)";
    ASSERT_TRUE(watcher_.waitUntilOwned());
    bus_ = newSessionConnection();
  }
  void TearDown() override {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // The bus name of the n-th registration, once there is one.
  std::string registered(std::size_t n) {
    // The index counts from zero, so registered(1) waits for two entries. EXPECT does not leave
    // the function on a timeout, hence the second size check: the caller then gets an empty name
    // instead of an out-of-range read.
    EXPECT_TRUE(spinUntil([&] { return watcher_.registrations().size() > n; }));
    return watcher_.registrations().size() > n ? watcher_.registrations()[n].service : "";
  }

  // The caller owns the returned value and has to unref it; null means there was no value to read.
  GVariant* property(const std::string& busName, const char* name) { return itemProperty(bus_, busName, name); }

  std::string text(const std::string& busName, const char* name) {
    GVariant* value = property(busName, name);
    std::string out = value != nullptr ? g_variant_get_string(value, nullptr) : "<none>";
    if (value != nullptr) g_variant_unref(value);
    return out;
  }

  // The pixmaps' bytes, one string per pixmap.
  std::vector<std::vector<uint8_t>> pixmaps(const std::string& busName) {
    std::vector<std::vector<uint8_t>> out;
    GVariant* list = property(busName, "IconPixmap");
    if (list == nullptr) return out;
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      gint32 width = 0, height = 0;
      GVariant* bytes = nullptr;
      // The "@ay" format hands out a new reference to the byte array, released below once the
      // bytes are copied. Width and height are unpacked but not returned, so comparisons cover the
      // bytes alone.
      g_variant_get_child(list, i, "(ii@ay)", &width, &height, &bytes);
      gsize size = 0;
      const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      out.emplace_back(data, data + size);
      g_variant_unref(bytes);
    }
    g_variant_unref(list);
    return out;
  }

  std::vector<std::string> menuLabels(const std::string& busName) {
    std::vector<std::string> labels;
    // Asks for the layout from the root entry, id 0, with unlimited depth (-1) and an empty name
    // list, which requests all properties. The reply holds a revision and then the root, itself an
    // id, a property dictionary and its children.
    GVariant* reply = call(bus_, busName, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return labels;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
      GVariant* properties = g_variant_get_child_value(child, 1);
      // A failed lookup leaves the label untouched, so an entry without one is listed as an empty
      // string and the count still matches the menu. The looked-up text is borrowed from the
      // dictionary and must be copied before that is released.
      const char* label = "";
      g_variant_lookup(properties, "label", "&s", &label);
      labels.emplace_back(label);
      g_variant_unref(properties);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return labels;
  }

  // The position 3, 4 is what the click test expects back as the event's x and y. A failed
  // assertion here leaves only this helper, not the calling test.
  void callItem(const std::string& busName, const char* method) {
    GVariant* reply =
        call(bus_, busName, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 3, 4));
    ASSERT_NE(reply, nullptr) << method;
    g_variant_unref(reply);
  }

  // Declared before the backend and therefore destroyed after it, so the backend never outlives
  // the receiver it was given in SetUp.
  Events events_;
  std::unique_ptr<rt::Backend> backend_ = rt::gtk::makeLinuxBackend();
  TestWatcher watcher_;
  GDBusConnection* bus_ = nullptr;
};

TEST_F(StatusItems, ItemsWithoutAnIdGetUniqueOnesAndInvalidItemsAreRefused) {
  StatusItemDescription configured;
  configured.id = "main";
  configured.image = kImage;
  configured.imageIsTemplate = true;
  ASSERT_TRUE(backend_->createStatusItem(configured).ok());
  StatusItemDescription plain;
  plain.tooltip = "tip";
  plain.menu = std::vector<rt::MenuItemDescription>{{"a", "A", true}};
  // The same description is used twice, so the differing ids cannot come from differing contents.
  const auto first = backend_->createStatusItem(plain);
  const auto second = backend_->createStatusItem(plain);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);

  StatusItemDescription badImage;
  badImage.image = rt::RgbaImage{3, 1, kPixels};  // 3 pixels announced, 2 given
  // Both entries carry the id "a", so an activation could not tell them apart.
  StatusItemDescription badMenu;
  badMenu.menu = std::vector<rt::MenuItemDescription>{{"a", "A", true}, {"a", "again", true}};
  // The configured item was accepted above and is refused now because "main" is already taken.
  for (const auto* refused : {&configured, &badImage, &badMenu})
    EXPECT_FALSE(backend_->createStatusItem(*refused).ok());

  // The items register in whatever order their connections come up: sort them out by Id.
  std::vector<std::string> generated;
  // The bytes on the bus run alpha, red, green, blue. The opaque red pixel FF 00 00 FF becomes FF
  // FF FF FF, and the transparent blue one 00 00 FF 00 becomes 00 FF FF FF.
  const std::vector<uint8_t> templateRendering{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF};
  for (std::size_t n = 0; n < 3; ++n) {
    const std::string name = registered(n);
    const std::string id = text(name, "Id");
    if (id != "main") generated.push_back(id);
    EXPECT_EQ(text(name, "Title"), "");
    // The configured image as a template: white, only the alpha kept. The items without image or
    // title show that same rendering.
    EXPECT_EQ(pixmaps(name), std::vector<std::vector<uint8_t>>{templateRendering}) << id;
  }
  ASSERT_EQ(generated.size(), 2u) << "one item is main";
  EXPECT_FALSE(generated[0].empty());
  EXPECT_FALSE(generated[1].empty());
  EXPECT_NE(generated[0], generated[1]);
  // An absence cannot be waited for, so the loop runs a little longer to give a late registration
  // the chance to show up.
  spinFor(std::chrono::milliseconds(200));
  EXPECT_EQ(watcher_.registrations().size(), 3u) << "the refused items never reach the bus";
}

TEST_F(StatusItems, ClicksAndMenuEntriesReachTheCoreAsTheMatchingButtonAndId) {
  StatusItemDescription item;
  item.menu = std::vector<rt::MenuItemDescription>{{"first", "First", true}, {"second", "Second", true}};
  ASSERT_TRUE(backend_->createStatusItem(item).ok());
  const std::string name = registered(0);
  const std::string itemId = text(name, "Id");

  using B = StatusItemEvent::Button;
  const std::vector<std::pair<const char*, B>> cases{
      {"Activate", B::Left}, {"ContextMenu", B::Right}, {"SecondaryActivate", B::Middle}};
  for (const auto& [method, button] : cases) {
    SCOPED_TRACE(method);
    // Starts each case from an empty list, so index 0 is this method's press and index 1 its
    // release.
    events_.itemEvents.clear();
    callItem(name, method);
    ASSERT_TRUE(spinUntil([&] { return events_.itemEvents.size() >= 2; }));
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& event = events_.itemEvents[i];
      EXPECT_EQ(event.itemId, itemId);
      EXPECT_EQ(event.kind, StatusItemEvent::Kind::Click);
      EXPECT_EQ(event.button, button);
      EXPECT_EQ(event.buttonDown, i == 0) << "a press, then the release";
      EXPECT_EQ(event.x, 3);
      EXPECT_EQ(event.y, 4);
    }
  }

  // Id 2 is expected to name the second entry, the root being 0 and the first entry 1. The core
  // must receive the entry's own string id, not this number.
  GVariant* reply = call(bus_, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(spinUntil([&] { return !events_.menuActivations.empty(); }));
  // Keeps spinning after the first activation so that a duplicate would be caught by the exact
  // comparison.
  spinFor(std::chrono::milliseconds(100));
  EXPECT_EQ(events_.menuActivations, std::vector<std::string>{"second"});
}

TEST_F(StatusItems, ANewMenuReplacesTheOldAndARemovedItemLeavesTheBus) {
  StatusItemDescription item;
  item.tooltip = "tip";
  item.menu = std::vector<rt::MenuItemDescription>{{"a", "A", true}};
  const auto id = backend_->createStatusItem(item);
  ASSERT_TRUE(id.ok());
  const std::string before = registered(0);
  const std::string itemId = text(before, "Id");
  EXPECT_EQ(menuLabels(before), std::vector<std::string>{"A"});

  ASSERT_TRUE(backend_->setStatusItemMenu(*id, {{"x", "X", true}, {"y", "Y", false}}).ok());
  // A new menu makes the item register again under another bus name, so the replacement is the
  // second registration. This counts on the watcher keeping the first one in its list.
  const std::string after = registered(1);
  EXPECT_EQ(menuLabels(after), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(text(after, "Id"), itemId);
  GVariant* tooltip = property(after, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const char* title = nullptr;
  // Field 2 of the tooltip structure is its title, after the icon name and the pixmaps. The
  // pointer is borrowed, so it is compared before the unref.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "tip") << "the item keeps its other properties";
  g_variant_unref(tooltip);
  EXPECT_TRUE(spinUntil([&] { return !nameHasOwner(bus_, before); })) << "the replaced item is gone";

  ASSERT_TRUE(backend_->removeStatusItem(*id).ok());
  EXPECT_TRUE(spinUntil([&] { return !nameHasOwner(bus_, after); }));
  // Once removed, the id is no longer valid for either a second removal or a menu change; both
  // report failure.
  EXPECT_FALSE(backend_->removeStatusItem(*id).ok());
  EXPECT_FALSE(backend_->setStatusItemMenu(*id, {}).ok());
}

}  // namespace
}  // namespace redar::testing
