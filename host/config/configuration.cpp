/*
 * Fills the runtime's settings structures from literals and build settings. appConfiguration()
 * combines the window, the status item and the policy, while packageDescription() is a separate
 * result. Of these values only the package version is parsed here; buildContext() checks the
 * configured version and the development address. Each call builds a fresh value, and no state is
 * shared.
 */
#include "configuration.hpp"

#include "build_settings.hpp"

namespace redar::host {

rt::WindowSettings mainWindowSettings() {
  rt::WindowSettings main;
  // permissionGrants() and bringMainWindowForward() use this same label: under another one the
  // window would match no grant and would not be found.
  main.label = "main";
  main.create = true;
  main.url = "index.html";
  main.title = "Nuvora Redar";
  main.width = 900;
  main.height = 620;
  main.minWidth = 600;
  main.minHeight = 400;
  main.center = true;
  main.resizable = main.maximizable = main.minimizable = main.closable = true;
  main.decorations = true;
  main.hiddenTitle = false;
  main.visible = main.focus = main.focusable = true;
  main.dragDropEnabled = false;
  main.incognito = false;
  main.zoomHotkeysEnabled = false;
  main.useHttpsScheme = false;
  main.fullscreen = main.transparent = main.maximized = false;
  main.alwaysOnTop = main.alwaysOnBottom = main.skipTaskbar = false;
  main.shadow = true;
  return main;
}

rt::StatusItemSettings statusItemSettings() {
  rt::StatusItemSettings item;
  item.iconFile = "icons/icon.png";
  item.iconAsTemplate = true;
  item.showMenuOnLeftClick = true;
  item.menuOnLeftClick = true;
  return item;
}

std::string contentSecurityPolicy() {
  return contentSecurityPolicy(settings::kServiceOrigin, settings::kStorageOrigin);
}

// The storage origin is added only when it differs from the service origin: A and A give
// "connect-src 'self' A", A and B give "connect-src 'self' A B".
std::string contentSecurityPolicy(std::string_view serviceOrigin, std::string_view storageOrigin) {
  std::string connect = "connect-src 'self' " + std::string(serviceOrigin);
  if (storageOrigin != serviceOrigin) connect += " " + std::string(storageOrigin);
  return "default-src 'self'; " + connect + "; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'";
}

rt::AppConfiguration appConfiguration() {
  rt::AppConfiguration config;
  config.applicationName = "Nuvora Redar";
  // packageDescription() parses its own copy of this literal, so a new version has to be set in
  // both places.
  config.version = "1.0.0";
  config.identifier = std::string(settings::kIdentifier);
  config.singleInstance = true;
  config.windows = {mainWindowSettings()};
  config.statusItem = statusItemSettings();
  config.contentSecurityPolicy = contentSecurityPolicy();
  config.extendContentSecurityPolicy = true;
  config.developmentServer = "http://localhost:1421/";
  config.contentDirectory = "../dist";
  config.packagingIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
  return config;
}

rt::Result<rt::PackageDescription> packageDescription() {
  auto version = rt::parseSemanticVersion("1.0.0");
  if (!version) return version.error();
  return rt::PackageDescription{"Nuvora Redar", *version, std::string(settings::kAuthors),
                                "Nuvora Redar Desktop Client", "nuvora-drive"};
}

}  // namespace redar::host
