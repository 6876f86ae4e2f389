// The status item seen from the bus, as a tray host sees it: a watcher written for the test
// receives the registrations, and the item's properties, menu and click methods are called over
// a connection of their own.
#include <redar/tray/status_item.hpp>

#include "bus_helpers.hpp"
#include "test_watcher.hpp"

#include <gtest/gtest.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace redar::tray;
using namespace redar::testing;
using namespace std::chrono_literals;

namespace {

// The defaulted comparison lets whole click sequences be checked with one EXPECT_EQ.
struct Click {
  Button button;
  State state;
  int x;
  int y;
  bool operator==(const Click&) const = default;
};

// client_ plays the tray host on its own connection, while the items live in the same process.
// Their callbacks capture the fixture and write to activated_ and clicks_, so the tests compare
// those vectors with what was sent over the bus.
class StatusItemTest : public ::testing::Test {
 protected:
  void SetUp() override { client_ = newSessionConnection(); }
  void TearDown() override {
    // Items go first, while the vectors their callbacks write to and the client connection still
    // exist.
    items_.clear();
    g_dbus_connection_close_sync(client_, nullptr, nullptr);
    g_object_unref(client_);
  }

  // The three entries get DBusMenu ids 1, 2 and 3 by position. Title and icon are left unset and
  // itemIsMenu keeps its default, and the property test relies on all three.
  ItemSpec menuSpec() {
    ItemSpec spec;
    spec.id = "menu-item";
    spec.iconName = "nuvora-redar-symbolic";
    spec.tooltip = "Nuvora Redar";
    spec.menu = {{"open", "Apri Nuvora Redar"}, {"sync", "Sincronizza ora"}, {"quit", "Esci"}};
    return spec;
  }

  // The pointer is borrowed: items_ owns the item, and clearing items_ ends it. A connected item
  // need not own its name or be registered yet, so tests that depend on those wait for them.
  StatusItem* makeItem(ItemSpec spec) {
    Callbacks callbacks;
    callbacks.onMenuActivated = [this](const std::string& id) { activated_.push_back(id); };
    callbacks.onClick = [this](Button b, State s, int x, int y) { clicks_.push_back({b, s, x, y}); };
    std::string error;
    auto item = StatusItem::create(std::move(spec), std::move(callbacks), &error);
    EXPECT_TRUE(item) << error;
    EXPECT_TRUE(item && item->connected()) << error;
    items_.push_back(std::move(item));
    return items_.back().get();
  }

  GVariant* itemProperty(const StatusItem& item, const char* name) {
    return redar::testing::itemProperty(client_, item.busName(), name);
  }

  // The two markers stand in for a missing or wrongly typed value, so a failed comparison shows
  // which it was. Object paths are accepted too because Menu has type "o", and
  // g_variant_get_string() reads both.
  std::string stringProperty(const StatusItem& item, const char* name) {
    GVariant* value = itemProperty(item, name);
    if (value == nullptr) return "<missing>";
    std::string out =
        g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
            ? g_variant_get_string(value, nullptr)
            : "<wrong type>";
    g_variant_unref(value);
    return out;
  }

  // Returns nullptr when the call fails. Otherwise the caller owns the reply and must unref it.
  GVariant* menuCall(const StatusItem& item, const char* method, GVariant* params, GError** error = nullptr) {
    return call(client_, item.busName(), StatusItem::kMenuPath, "com.canonical.dbusmenu", method, params, error);
  }

  // The methods called through here answer with nothing, so only whether a reply came is passed
  // on.
  bool itemCall(const StatusItem& item, const char* method, GVariant* params) {
    GVariant* reply =
        call(client_, item.busName(), StatusItem::kItemPath, "org.kde.StatusNotifierItem", method, params);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  GDBusConnection* client_ = nullptr;
  std::vector<std::unique_ptr<StatusItem>> items_;
  std::vector<std::string> activated_;
  std::vector<Click> clicks_;
};

TEST(PixmapFromRgba, ReordersToArgbOrFlattensATemplateToItsAlpha) {
  // Two pixels: opaque red-ish, half-transparent blue-ish.
  const uint8_t rgba[] = {200, 10, 20, 255, 1, 2, 250, 128};
  // Alpha moves from last to first and the colours keep their order: 1, 2, 250, 128 becomes 128,
  // 1, 2, 250.
  const Pixmap plain = pixmapFromRgba(rgba, 2, 1, false);
  EXPECT_EQ(plain.width, 2);
  EXPECT_EQ(plain.height, 1);
  EXPECT_EQ(plain.argb32, (std::vector<uint8_t>{255, 200, 10, 20, 128, 1, 2, 250}));

  // A template keeps only its alpha. Each pixel takes one colour, white unless another is given,
  // so the half-transparent pixel becomes 128, 255, 255, 255.
  const Pixmap white = pixmapFromRgba(rgba, 2, 1, true);
  EXPECT_EQ(white.argb32, (std::vector<uint8_t>{255, 255, 255, 255, 128, 255, 255, 255}));
  const Pixmap black = pixmapFromRgba(rgba, 2, 1, true, Rgb{0, 0, 0});
  EXPECT_EQ(black.argb32, (std::vector<uint8_t>{255, 0, 0, 0, 128, 0, 0, 0}));

  // A width of zero gives an empty pixmap although the source pointer is valid.
  EXPECT_TRUE(pixmapFromRgba(rgba, 0, 1, false).argb32.empty());
}

// Each case breaks one rule of the spec and keeps the others, so the refusal can only come from
// the rule named. Later cases set the id to "x" to get past the empty-id check.
TEST(StatusItemCreate, RefusesAnInvalidSpec) {
  struct Case {
    const char* what;
    ItemSpec spec;
  };
  std::vector<Case> cases;
  cases.push_back({"empty id", ItemSpec{}});
  ItemSpec badPixmap;
  badPixmap.id = "x";
  // 63 bytes where 4 x 4 pixels of 4 bytes need 64.
  badPixmap.icon = Pixmap{4, 4, std::vector<uint8_t>(4 * 4 * 4 - 1)};
  cases.push_back({"pixmap shorter than its size", badPixmap});
  ItemSpec duplicate;
  duplicate.id = "x";
  duplicate.menu = {{"open", "A"}, {"open", "B"}};
  cases.push_back({"duplicate menu ids", duplicate});
  ItemSpec emptyMenuId;
  emptyMenuId.id = "x";
  emptyMenuId.menu = {{"", "A"}};
  cases.push_back({"empty menu id", emptyMenuId});

  for (auto& c : cases) {
    std::string error;
    // Empty callbacks will do, since validation fails before they are stored or the bus is
    // contacted.
    EXPECT_EQ(StatusItem::create(c.spec, {}, &error), nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(StatusItemCreate, WithoutASessionBusTheItemIsKeptUnconnected) {
  const std::string saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // The item looks the address up each time it connects and opens its own connection, so a changed
  // variable takes effect even though the process may have used the real bus before.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/redar-bus", TRUE);
  ItemSpec spec;
  spec.id = "main";
  spec.menu = {{"open", "Apri"}};
  std::string error;
  auto item = StatusItem::create(spec, {}, &error);
  // Restored before the assertions, because a failing ASSERT returns at once and would leave later
  // tests with the dead address.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), TRUE);
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->connected());
  EXPECT_FALSE(item->registered());
  // A kept item still reports why it has no connection, so a filled error does not mean that
  // create() returned nullptr.
  EXPECT_FALSE(error.empty());
}

// One item has a menu and a themed icon name, the other only a pixmap, so each property is seen
// both set and at its fallback.
TEST_F(StatusItemTest, BothKindsOfItemRegisterWithTheirProperties) {
  TestWatcher watcher;
  ASSERT_TRUE(watcher.waitUntilOwned());

  StatusItem* menuItem = makeItem(menuSpec());

  // The configured item: a 3x2 template image and nothing else.
  std::vector<uint8_t> rgba(3 * 2 * 4);
  // The largest value is 23 * 7 = 161, so nothing wraps and all 24 bytes differ. The alphas are
  // 21, 49, 77, 105, 133 and 161, which would expose a swapped pixel or channel.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  ItemSpec plain;
  plain.id = "main";
  plain.icon = pixmapFromRgba(rgba.data(), 3, 2, true);
  StatusItem* imageItem = makeItem(plain);

  // Name ownership, the watcher's appearance and its reply all arrive through the main loop, so it
  // has to run before anything is checked.
  ASSERT_TRUE(spinUntil([&] { return menuItem->registered() && imageItem->registered(); }));
  ASSERT_EQ(watcher.registrations().size(), 2u);
  EXPECT_EQ(watcher.registrations()[0].service, menuItem->busName());
  EXPECT_EQ(watcher.registrations()[1].service, imageItem->busName());
  // The sender is the unique name the bus gives each connection; two items sharing a connection
  // would show the same one.
  EXPECT_NE(watcher.registrations()[0].sender, watcher.registrations()[1].sender)
      << "each item has a connection of its own";
  EXPECT_NE(menuItem->busName(), imageItem->busName());
  // rfind() with start position 0 can only match at the beginning, so this is a prefix test.
  EXPECT_EQ(menuItem->busName().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u);

  struct Expected {
    const char* property;
    std::string menuItem;
    std::string imageItem;
  };
  // Neither spec sets a title, so both expect an empty string, not a missing property. The item
  // without entries answers Menu with the placeholder path.
  const Expected strings[] = {
      {"Category", "ApplicationStatus", "ApplicationStatus"},
      {"Id", "menu-item", "main"},
      {"Status", "Active", "Active"},
      {"Title", "", ""},
      {"IconName", "nuvora-redar-symbolic", ""},
      {"Menu", StatusItem::kMenuPath, "/NO_DBUSMENU"},
  };
  for (const auto& e : strings) {
    EXPECT_EQ(stringProperty(*menuItem, e.property), e.menuItem) << e.property;
    EXPECT_EQ(stringProperty(*imageItem, e.property), e.imageItem) << e.property;
  }

  // The last value is the number of images expected in IconPixmap: none for the item that names a
  // theme icon, one for the item with a pixmap.
  for (auto [item, title, isMenu, pixmaps] :
       {std::tuple{menuItem, "Nuvora Redar", true, 0}, std::tuple{imageItem, "", false, 1}}) {
    GVariant* tooltip = itemProperty(*item, "ToolTip");
    ASSERT_TRUE(tooltip);
    ASSERT_TRUE(g_variant_is_of_type(tooltip, G_VARIANT_TYPE("(sa(iiay)ss)")));
    const char* tooltipTitle = nullptr;
    // Child 2 is the tooltip's title, after the icon name and the images. "&s" borrows the string
    // from the variant, so it is compared before the unref.
    g_variant_get_child(tooltip, 2, "&s", &tooltipTitle);
    EXPECT_STREQ(tooltipTitle, title);
    g_variant_unref(tooltip);

    GVariant* itemIsMenu = itemProperty(*item, "ItemIsMenu");
    ASSERT_TRUE(itemIsMenu);
    EXPECT_EQ(g_variant_get_boolean(itemIsMenu), isMenu);
    g_variant_unref(itemIsMenu);

    GVariant* icon = itemProperty(*item, "IconPixmap");
    ASSERT_TRUE(icon);
    EXPECT_EQ(g_variant_n_children(icon), static_cast<size_t>(pixmaps));
    g_variant_unref(icon);
  }

  GVariant* icon = itemProperty(*imageItem, "IconPixmap");
  ASSERT_TRUE(g_variant_is_of_type(icon, G_VARIANT_TYPE("a(iiay)")));
  int32_t width = 0;
  int32_t height = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands back a new reference to the byte array, which needs its own unref below.
  g_variant_get_child(icon, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  size_t size = 0;
  // argb points into the memory of bytes, so bytes must stay referenced until the loop is done.
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  ASSERT_EQ(size, 3u * 2u * 4u);
  for (size_t px = 0; px < 6; ++px) {
    EXPECT_EQ(argb[px * 4], rgba[px * 4 + 3]) << "alpha first, from the source, pixel " << px;
    EXPECT_EQ(argb[px * 4 + 1], 255);
    EXPECT_EQ(argb[px * 4 + 2], 255);
    EXPECT_EQ(argb[px * 4 + 3], 255);
  }
  g_variant_unref(bytes);
  g_variant_unref(icon);
}

TEST_F(StatusItemTest, MenuLayoutListsTheEntriesInOrder) {
  StatusItem* item = makeItem(menuSpec());
  // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for all
  // properties.
  GVariant* reply = menuCall(*item, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(reply);
  // The reply is a revision number and then one node: id, properties and children. Child 1 of the
  // reply is therefore the root node.
  ASSERT_TRUE(g_variant_is_of_type(reply, G_VARIANT_TYPE("(u(ia{sv}av))")));
  GVariant* root = g_variant_get_child_value(reply, 1);
  int32_t rootId = -1;
  g_variant_get_child(root, 0, "i", &rootId);
  EXPECT_EQ(rootId, 0);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 3u);

  const std::vector<std::string> labels = {"Apri Nuvora Redar", "Sincronizza ora", "Esci"};
  const std::vector<std::string> ids = {"open", "sync", "quit"};
  for (size_t i = 0; i < 3; ++i) {
    // Children have type "av", so each node sits inside a variant and has to be unwrapped before
    // its fields can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    int32_t id = -1;
    GVariant* props = nullptr;
    // The nullptr skips the entry's own children.
    g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
    const char* label = nullptr;
    ASSERT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    EXPECT_EQ(label, labels[i]);
    gboolean enabled = FALSE;
    // The lookup fails when the key is absent, so an enabled entry has to state its state
    // explicitly.
    EXPECT_TRUE(g_variant_lookup(props, "enabled", "b", &enabled) && enabled);

    // The numeric id of the layout leads back to the entry's own id.
    activated_.clear();
    GVariant* ok = menuCall(*item, "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(ok);
    g_variant_unref(ok);
    EXPECT_EQ(activated_, std::vector<std::string>{ids[i]});

    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
}

// The hand-written calls in the other tests could share a mistake with the menu code; a separate
// client implementation checks the layout, labels and events independently.
TEST_F(StatusItemTest, AStockDbusMenuClientReadsAndUsesTheMenu) {
  // libdbusmenu's own client, as tray hosts use it, on the menu of a registered item.
  ItemSpec spec = menuSpec();
  // The extra entry covers two cases at once: false makes it disabled, and the label has an
  // underscore, which DBusMenu would otherwise read as an access key mark.
  spec.menu.push_back({"share", "Cartella_condivisa", false});
  StatusItem* item = makeItem(spec);
  ASSERT_TRUE(spinUntil([&] { return nameHasOwner(client_, item->busName()); }));

  DbusmenuClient* menu = dbusmenu_client_new(item->busName().c_str(), StatusItem::kMenuPath);
  // Reads the tree anew at each call, because the client fills it in asynchronously and has no
  // root at first. The pointers are borrowed from the client.
  auto children = [&] {
    DbusmenuMenuitem* root = dbusmenu_client_get_root(menu);
    std::vector<DbusmenuMenuitem*> out;
    if (root == nullptr) return out;
    for (GList* l = dbusmenu_menuitem_get_children(root); l != nullptr; l = l->next) {
      out.push_back(DBUSMENU_MENUITEM(l->data));
    }
    return out;
  };
  // The count alone is not enough: the client can know the structure before the properties arrive,
  // so the last entry's label is awaited as well.
  ASSERT_TRUE(spinUntil([&] {
    auto items = children();
    return items.size() == 4 && dbusmenu_menuitem_property_get(items[3], DBUSMENU_MENUITEM_PROP_LABEL) != nullptr;
  }));
  const auto items = children();
  const char* expected[] = {"Apri Nuvora Redar", "Sincronizza ora", "Esci",
                            "Cartella__condivisa"};  // a literal underscore is doubled
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(dbusmenu_menuitem_property_get(items[i], DBUSMENU_MENUITEM_PROP_LABEL), expected[i]);
    EXPECT_EQ(dbusmenu_menuitem_property_get_bool(items[i], DBUSMENU_MENUITEM_PROP_ENABLED), i < 3);
  }

  dbusmenu_menuitem_handle_event(items[1], DBUSMENU_MENUITEM_EVENT_ACTIVATED, g_variant_new_int32(0), 0);
  EXPECT_TRUE(spinUntil([&] { return !activated_.empty(); }));
  // Running the loop a little longer gives a second activation from the same click time to show
  // up.
  spinFor(50ms);
  EXPECT_EQ(activated_, std::vector<std::string>{"sync"});
  g_object_unref(menu);
}

TEST_F(StatusItemTest, OnlyAClickOnAnEnabledEntryActivatesIt) {
  ItemSpec spec = menuSpec();
  // Index 1 of the list is DBusMenu id 2.
  spec.menu[1].enabled = false;
  StatusItem* item = makeItem(spec);

  struct Case {
    int32_t id;
    const char* event;
    bool callSucceeds;
    std::vector<std::string> activated;
  };
  // With three entries the ids 0 to 3 exist. An event on a known id succeeds even when it
  // activates nothing, as for the root or the disabled entry; 4 and -1 lie outside the range and
  // the call itself fails.
  const Case cases[] = {
      {1, "clicked", true, {"open"}}, {3, "clicked", true, {"quit"}}, {2, "clicked", true, {}},  // disabled
      {1, "hovered", true, {}},                                                                  // not a click
      {1, "opened", true, {}},        {0, "clicked", true, {}},                                  // the root
      {4, "clicked", false, {}},                                                                 // no such entry
      {-1, "clicked", false, {}},
  };
  for (const auto& c : cases) {
    activated_.clear();
    GError* error = nullptr;
    GVariant* reply =
        menuCall(*item, "Event", g_variant_new("(isvu)", c.id, c.event, g_variant_new_int32(0), 0u), &error);
    EXPECT_EQ(reply != nullptr, c.callSucceeds) << c.id << " " << c.event;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    // Most of these cases expect no activation, so the loop runs on for a moment to catch one that
    // comes late.
    spinFor(20ms);
    EXPECT_EQ(activated_, c.activated) << c.id << " " << c.event;
  }

  // A group of events: the known ones apply in order, the unknown id comes back as an error.
  activated_.clear();
  // The order 3, 9, 1 shows two things: activations follow the order sent, giving "quit" then
  // "open", and the unknown id in the middle does not stop the event after it.
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 3, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 9, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
  GVariant* reply = menuCall(*item, "EventGroup", g_variant_new("(a(isvu))", &events));
  ASSERT_TRUE(reply);
  GVariant* errors = g_variant_get_child_value(reply, 0);
  ASSERT_EQ(g_variant_n_children(errors), 1u);
  int32_t errorId = 0;
  g_variant_get_child(errors, 0, "i", &errorId);
  EXPECT_EQ(errorId, 9);
  EXPECT_EQ(activated_, (std::vector<std::string>{"quit", "open"}));
  g_variant_unref(errors);
  g_variant_unref(reply);
}

// Compares printed replies, so types, order and nesting are checked together. Entry 2 is disabled
// to make its "enabled" value differ from the others.
TEST_F(StatusItemTest, EachMenuMethodAnswersForKnownIdsAndRefusesUnknownOnes) {
  ItemSpec spec = menuSpec();
  spec.menu[1].enabled = false;
  StatusItem* item = makeItem(spec);
  // The list may be a temporary, since g_variant_new_fixed_array() copies the numbers. An empty
  // list gives a typed empty array.
  const auto ids = [](std::initializer_list<int32_t> list) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, std::data(list), list.size(), sizeof(int32_t));
  };
  // The length is passed because the list has no terminating null pointer.
  const auto names = [](std::initializer_list<const char*> list) {
    return g_variant_new_strv(std::data(list), static_cast<gssize>(list.size()));
  };
  struct Case {
    const char* method;
    GVariant* params;
    const char* reply;  // g_variant_print of the answer; nullptr: the call fails
  };
  // Each params value is floating and used up by its one call, so a case cannot be run twice. The
  // revision is 1 in each layout reply because the menu does not change. AboutToShowGroup sends
  // back 7 and -2 as unknown, while 1 and 0 are known and need no update.
  const Case cases[] = {
      {"GetProperty", g_variant_new("(is)", 1, "label"), "(<'Apri Nuvora Redar'>,)"},
      {"GetProperty", g_variant_new("(is)", 2, "enabled"), "(<false>,)"},
      {"GetProperty", g_variant_new("(is)", 0, "children-display"), "(<'submenu'>,)"},
      {"GetProperty", g_variant_new("(is)", 0, "label"), nullptr},
      {"GetProperty", g_variant_new("(is)", 4, "label"), nullptr},
      // Listed ids in the order asked, unknown ones left out; no ids: every item, the root first.
      {"GetGroupProperties", g_variant_new("(@ai@as)", ids({3, 9, 1}), names({"label"})),
       "([(3, {'label': <'Esci'>}), (1, {'label': <'Apri Nuvora Redar'>})],)"},
      {"GetGroupProperties", g_variant_new("(@ai@as)", ids({}), names({"enabled"})),
       "([(0, @a{sv} {}), (1, {'enabled': <true>}), (2, {'enabled': <false>}), (3, {'enabled': <true>})],)"},
      // A subtree to the depth asked.
      {"GetLayout", g_variant_new("(ii@as)", 2, -1, names({"label"})),
       "(uint32 1, (2, {'label': <'Sincronizza ora'>}, @av []))"},
      {"GetLayout", g_variant_new("(ii@as)", 0, 0, names({"label"})), "(uint32 1, (0, @a{sv} {}, @av []))"},
      {"GetLayout", g_variant_new("(ii@as)", 4, -1, names({})), nullptr},
      {"AboutToShow", g_variant_new("(i)", 0), "(false,)"},
      {"AboutToShow", g_variant_new("(i)", 7), nullptr},
      {"AboutToShowGroup", g_variant_new("(@ai)", ids({1, 7, 0, -2})), "(@ai [], [7, -2])"},
  };
  for (const auto& c : cases) {
    GError* error = nullptr;
    GVariant* reply = menuCall(*item, c.method, c.params, &error);
    const std::string what = std::string(c.method) + " " + (c.reply ? c.reply : "(fails)");
    if (c.reply == nullptr) {
      EXPECT_EQ(reply, nullptr) << what;
      // A refusal has to be InvalidArgs; a timeout or a missing object would also give no reply
      // but fails here.
      EXPECT_TRUE(g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << what;
    } else {
      EXPECT_NE(reply, nullptr) << what << ": " << (error ? error->message : "");
      // TRUE adds type annotations, which is why empty containers print as "@av []" or "@a{sv} {}"
      // in the table.
      gchar* printed = reply ? g_variant_print(reply, TRUE) : nullptr;
      EXPECT_STREQ(printed, c.reply) << what;
      g_free(printed);
    }
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
  }
  // None of the calls above was a click, so reading the menu must not have run a callback.
  EXPECT_TRUE(activated_.empty());
}

TEST_F(StatusItemTest, ClickMethodsReportAPressThenARelease) {
  StatusItem* item = makeItem(menuSpec());
  struct Case {
    const char* method;
    Button button;
  };
  for (const auto& c : {Case{"Activate", Button::Left}, Case{"ContextMenu", Button::Right},
                        Case{"SecondaryActivate", Button::Middle}}) {
    clicks_.clear();
    ASSERT_TRUE(itemCall(*item, c.method, g_variant_new("(ii)", 120, 14)));
    // Exactly two entries, in this order and at the position sent, so a missing release or a
    // repeated press fails.
    EXPECT_EQ(clicks_, (std::vector<Click>{{c.button, State::Down, 120, 14}, {c.button, State::Up, 120, 14}}))
        << c.method;
  }
  clicks_.clear();
  // Scrolling must be answered so that the host's call does not fail, yet it is not reported as a
  // click.
  ASSERT_TRUE(itemCall(*item, "Scroll", g_variant_new("(is)", 3, "vertical")));
  EXPECT_TRUE(clicks_.empty());
  EXPECT_TRUE(activated_.empty());
}

TEST_F(StatusItemTest, AHandlerMayDestroyItsOwnItem) {
  // The quit path: the menu handler tears the item down while its call is being handled.
  std::unique_ptr<StatusItem> item;
  int calls = 0;
  Callbacks callbacks;
  // The handlers capture item by reference, so it is declared before them, and reset() destroys
  // the object whose method call is still on the stack.
  callbacks.onMenuActivated = [&](const std::string&) {
    ++calls;
    item.reset();
  };
  callbacks.onClick = [&](Button, State, int, int) {
    ++calls;
    item.reset();
  };
  for (const char* method : {"Event", "Activate"}) {
    calls = 0;
    item = StatusItem::create(menuSpec(), callbacks);
    ASSERT_TRUE(item);
    // Copied, because busName() refers to a string inside the item, which is gone by the time the
    // name is checked again.
    const std::string name = item->busName();
    ASSERT_TRUE(spinUntil([&] { return nameHasOwner(client_, name); }));
    GVariant* reply = g_str_equal(method, "Event")
                          ? menuCall(*item, "Event", g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u))
                          : call(client_, name, StatusItem::kItemPath, "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 0, 0));
    // Getting a reply shows that the answer was sent before the handler closed the item's
    // connection.
    ASSERT_TRUE(reply) << method;
    g_variant_unref(reply);
    EXPECT_FALSE(item) << method;
    // Activate runs the handler twice: the press destroys the item, and the release still arrives
    // through the copied callback and resets an empty pointer. A menu event may run it once, so
    // only a minimum is asked for.
    EXPECT_GE(calls, 1) << method;
    EXPECT_TRUE(spinUntil([&] { return !nameHasOwner(client_, name); })) << method;
  }
}

// Follows one item through no watcher, a first watcher, its loss and a second one, without
// creating the item again.
TEST_F(StatusItemTest, RegistersWhenAWatcherAppearsAndAgainAfterItRestarts) {
  StatusItem* item = makeItem(menuSpec());
  ASSERT_TRUE(spinUntil([&] { return nameHasOwner(client_, item->busName()); }));
  // The name is already owned here, so the pause gives an unwanted registration time to appear.
  spinFor(50ms);
  EXPECT_FALSE(item->registered()) << "no watcher yet";

  auto first = std::make_unique<TestWatcher>();
  ASSERT_TRUE(first->waitUntilOwned());
  ASSERT_TRUE(spinUntil([&] { return item->registered(); }));
  ASSERT_EQ(first->registrations().size(), 1u);
  EXPECT_EQ(first->registrations()[0].service, item->busName());

  // Destroying the watcher takes its name off the bus, which the item sees as a vanished watcher
  // and answers by clearing registered().
  first.reset();
  ASSERT_TRUE(spinUntil([&] { return !item->registered(); })) << "watcher gone";

  TestWatcher second;
  ASSERT_TRUE(second.waitUntilOwned());
  ASSERT_TRUE(spinUntil([&] { return item->registered(); }));
  // The new watcher starts with an empty list, so one entry means the item registered exactly once
  // on its appearance, under its old name.
  ASSERT_EQ(second.registrations().size(), 1u);
  EXPECT_EQ(second.registrations()[0].service, item->busName());

  // Removing the item drops its name from the bus, which is how a watcher learns it is gone.
  const std::string name = item->busName();
  items_.clear();
  EXPECT_TRUE(spinUntil([&] { return !nameHasOwner(client_, name); }));
}

}  // namespace
