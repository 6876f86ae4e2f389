// The compiled-in configuration, the permission table and the images.
#include <gtest/gtest.h>

#include <algorithm>

#include "build_settings.hpp"
#include "configuration.hpp"
#include "context.hpp"

namespace redar::host {
namespace {

using Kind = rt::PageOrigin::Kind;
// The one origin the permission tests expect to be admitted; the refusals below vary the command,
// the window or the origin against it.
const rt::PageOrigin kLocal{Kind::Local, "redar://localhost/"};

TEST(PermissionTable, HoldsExactlyTheNinetyNineGrantsInByteOrder) {
  const auto grants = permissionGrants().value();
  ASSERT_EQ(grants.size(), 99u);
  for (const auto& grant : grants) {
    // Asserted rather than expected, because the next line indexes the first element.
    ASSERT_EQ(grant.windows.size(), 1u);
    EXPECT_EQ(grant.windows[0].text(), "main");
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_EQ(grant.origin, Kind::Local);
    EXPECT_FALSE(grant.scope);
  }
  const rt::PermissionTable table(grants);
  const auto names = table.commands();
  ASSERT_EQ(names.size(), 99u) << "a command is granted twice";
  // Strings compare byte by byte, so '-' (0x2D) sorts before ':' (0x3A) and before the letters; a
  // new grant has to be placed by that order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Per area, as the table lists them.
  const std::pair<std::string, std::size_t> areas[] = {
      {"app:", 7},       {"clipboard:", 1},    {"event:", 4}, {"image:", 5},   {"menu:", 22},   {"path:", 8},
      {"resources:", 1}, {"status-item:", 11}, {"sync:", 8},  {"webview:", 4}, {"window:", 27}, {"opener:", 1}};
  // The counts add up to 99 (7+1+4+5+22+8+1+11+8+4+27+1), the size asserted above, so a command
  // outside these areas would make some check fail. Adding a grant means changing its area's count
  // and the totals, including the one in the Context test.
  for (const auto& [prefix, count] : areas) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. The colon
    // in the prefix keeps an area from matching a longer area name.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }),
              static_cast<long>(count))
        << prefix;
  }
}

TEST(PermissionTable, GrantsMainLocalPagesOnly) {
  const rt::PermissionTable table(permissionGrants().value());
  for (const auto* granted :
       {"window:start-dragging", "window:internal-toggle-maximize", "opener:open", "event:listen", "event:emit"}) {
    const auto allowed = table.commandAllowed(granted, "main", "main", kLocal);
    ASSERT_TRUE(allowed) << granted;
    EXPECT_FALSE(allowed->grants[0].scope);
  }
  // Names that must stay without a grant even for the main window's local page. "sync:set-folder"
  // is among them because a page may open the chooser but not name a path itself.
  for (const auto* refused :
       {"window:set-title", "window:create", "window:close", "window:set-size", "window:maximize",
        "webview:create-webview", "app:show", "app:hide", "app:set-theme", "app:default-window-icon", "opener:execute",
        "opener:spawn", "sync:set-folder", "clipboard:read-text", "clipboard:write-image"}) {
    EXPECT_FALSE(table.commandAllowed(refused, "main", "main", kLocal)) << refused;
  }
  // Runs over the whole table, so a new grant is covered without editing this test. The first
  // check changes the window and webview labels and keeps the local origin; the second keeps the
  // labels and changes the origin.
  for (const auto& command : table.commands()) {
    EXPECT_FALSE(table.commandAllowed(command, "other", "other", kLocal)) << command;
    EXPECT_FALSE(table.commandAllowed(command, "main", "main", {Kind::Remote, "https://example.test/"})) << command;
  }
}

TEST(Configuration, MainWindowAndStatusItem) {
  const auto config = appConfiguration();
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Nuvora Redar");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 900);
  EXPECT_EQ(main.height, 620);
  EXPECT_EQ(main.minWidth, 600);
  EXPECT_EQ(main.minHeight, 400);
  // These are optional values: the window has no upper size and no fixed position, which leaves
  // its placement to `center` below.
  EXPECT_FALSE(main.maxWidth || main.maxHeight || main.x || main.y);
  EXPECT_TRUE(main.center && main.resizable && main.visible && main.focus && main.create);
  EXPECT_FALSE(main.dragDropEnabled || main.incognito || main.zoomHotkeysEnabled || main.fullscreen);
  ASSERT_TRUE(config.statusItem);
  EXPECT_FALSE(config.statusItem->id);
  EXPECT_TRUE(config.statusItem->iconAsTemplate);
  EXPECT_FALSE(config.statusItem->title || config.statusItem->tooltip);
  EXPECT_EQ(config.identifier, settings::kIdentifier);
  EXPECT_TRUE(config.singleInstance) << "a second start hands over to the running instance";
  EXPECT_TRUE(config.serviceSettings.empty());
}

TEST(Configuration, PolicyReachesOnlyTheServiceAndStorageOrigins) {
  const std::string policy = *appConfiguration().contentSecurityPolicy;
  std::string connect = "connect-src 'self' " + std::string(settings::kServiceOrigin);
  // An origin that serves both purposes is expected once, not twice.
  if (settings::kStorageOrigin != settings::kServiceOrigin) connect += " " + std::string(settings::kStorageOrigin);
  // Compares the whole text, so the order of the directives and the separators between them count
  // as well.
  EXPECT_EQ(policy,
            "default-src 'self'; " + connect + "; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'");
  // Without a script-src directive, scripts fall under default-src 'self', so the 'unsafe-inline'
  // given to styles does not extend to them.
  EXPECT_EQ(policy.find("script-src"), std::string::npos);
}

TEST(Configuration, PolicyForOtherOriginsAdmitsExactlyThem) {
  struct Case {
    const char* service;
    const char* storage;
    const char* connect;
  };
  // The expected text includes the "; " on both sides, so an additional origin in the directive
  // would break the match. The first case gives the same origin twice and expects it once; the
  // second gives two different ones and expects the service before the storage.
  const Case cases[] = {
      {"https://127.0.0.1:47843", "https://127.0.0.1:47843", "; connect-src 'self' https://127.0.0.1:47843; "},
      {"https://drive.example", "https://*.storage.example",
       "; connect-src 'self' https://drive.example https://*.storage.example; "},
  };
  for (const auto& c : cases) {
    const std::string policy = contentSecurityPolicy(c.service, c.storage);
    EXPECT_NE(policy.find(c.connect), std::string::npos) << policy;
  }
}

TEST(Configuration, PackageDescription) {
  const auto package = packageDescription().value();
  EXPECT_EQ(package.name, "Nuvora Redar");
  // The two empty strings are the pre-release and build parts, so a suffixed version such as
  // 1.0.0-rc.1 would not be equal.
  EXPECT_EQ(package.version, (rt::SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(package.description, "Nuvora Redar Desktop Client");
  EXPECT_EQ(package.packageName, "nuvora-drive");
  EXPECT_EQ(package.authors, settings::kAuthors);
}

TEST(Configuration, SemanticVersionsAndUrlsParseStrictly) {
  EXPECT_EQ(rt::parseSemanticVersion("2.10.3-rc.1+b5").value(), (rt::SemanticVersion{2, 10, 3, "rc.1", "b5"}));
  // Covers too few and too many numbers, a leading zero, a letter for a number, a suffix sign with
  // nothing after it, an empty middle number and empty text.
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "1..0", ""}) {
    EXPECT_FALSE(rt::parseSemanticVersion(bad).ok()) << bad;
  }
  EXPECT_TRUE(rt::checkAbsoluteUrl("http://localhost:1421/").ok());
  // In turn: no scheme, no host, a port without a host, and a scheme that begins with a digit.
  for (const char* bad : {"/index.html", "http://", "http://:80/", "1http://x"}) {
    EXPECT_FALSE(rt::checkAbsoluteUrl(bad).ok()) << bad;
  }
}

TEST(Images, RawRgbaOfTheConfiguredSizes) {
  const auto& icon = images::defaultWindowIcon();
  const auto& item = images::statusItemImage();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Four bytes a pixel: 32 * 32 * 4 = 4096, and for the status item 256 * 239 * 4 = 244736. A
  // changed image size needs its byte count changed too.
  EXPECT_EQ(icon.pixels.size(), 4096u);
  EXPECT_EQ(item.width, 256u);
  EXPECT_EQ(item.height, 239u);
  EXPECT_EQ(item.pixels.size(), 244736u);
  // Transparent corners, an opaque middle: the alpha channel came through decoding.
  for (const auto* image : {&icon, &item}) {
    const auto alphaAt = [&](std::uint32_t x, std::uint32_t y) {
      // Rows are stored one after another and alpha is the fourth byte. The middle of the 32 by 32
      // icon is (16 * 32 + 16) * 4 + 3 = 2115.
      return image->pixels[(y * image->width + x) * 4 + 3];
    };
    EXPECT_EQ(alphaAt(0, 0), 0);
    EXPECT_EQ(alphaAt(image->width / 2, image->height / 2), 255);
  }
}

TEST(Context, BuildsInOnePass) {
  const auto context = buildContext();
  EXPECT_EQ(context.permissions->size(), 99u);
  // Compares addresses, not contents: a copy with equal pixels would fail here.
  EXPECT_EQ(context.defaultWindowIcon.pixels.data(), images::defaultWindowIcon().pixels.data());  // not copied
  EXPECT_EQ(context.assets, &uiAssets());
}

}  // namespace
}  // namespace redar::host
