// The configuration schema the runtime builds an application from. The values are the program's
// own (compiled in by the host); the runtime only reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "redar/runtime/result.hpp"

namespace redar::rt {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string preRelease;     // empty: none
  std::string buildMetadata;  // empty: none
  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numeric parts free of leading zeros.
Result<SemanticVersion> parseSemanticVersion(std::string_view text);

// Accepts an absolute URL: a scheme, ":", and for hierarchical schemes "//" with a non-empty host.
Result<void> checkAbsoluteUrl(std::string_view text);

// Raw pixels, 8 bits per channel, RGBA, not premultiplied, rows top to bottom. Views compiled-in bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
};

struct WindowSettings {
  std::string label;
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool alwaysOnTop = false;
  bool alwaysOnBottom = false;
  bool skipTaskbar = false;
  bool transparent = false;
  bool dragDropEnabled = true;
  bool incognito = false;
  bool zoomHotkeysEnabled = false;
  bool useHttpsScheme = false;
  bool hiddenTitle = false;
  bool shadow = true;
};

struct StatusItemSettings {
  std::optional<std::string> id;  // unset: the item is created with the identifier "main"
  std::string iconFile;
  bool iconAsTemplate = false;
  bool showMenuOnLeftClick = true;
  bool menuOnLeftClick = true;  // not consulted: showMenuOnLeftClick decides
  std::optional<std::string> title;
  std::optional<std::string> tooltip;

  // The identifier the item is created with.
  std::string itemId() const { return id.value_or("main"); }
};

struct AppConfiguration {
  std::string applicationName;
  std::string version;
  std::string identifier;
  bool singleInstance = false;  // one process per identifier: a second start hands over and ends
  std::vector<WindowSettings> windows;
  std::optional<StatusItemSettings> statusItem;
  std::optional<std::string> contentSecurityPolicy;
  bool extendContentSecurityPolicy = true;
  std::optional<std::string> developmentServer;
  std::string contentDirectory;
  std::vector<std::string> packagingIcons;
  std::map<std::string, nlohmann::json> serviceSettings;
};

struct PackageDescription {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string packageName;
};

}  // namespace redar::rt
