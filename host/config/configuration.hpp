// The compiled-in configuration of Nuvora Redar and its companions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "redar/runtime/config.hpp"
#include "redar/runtime/content.hpp"
#include "redar/runtime/permissions.hpp"

namespace redar::host {

rt::AppConfiguration appConfiguration();
rt::WindowSettings mainWindowSettings();
rt::StatusItemSettings statusItemSettings();
// default-src, connect-src (with the service and object-storage origins), img-src, style-src.
std::string contentSecurityPolicy();
// The same policy for other origins (a test build whose UI talks to another service origin).
std::string contentSecurityPolicy(std::string_view serviceOrigin, std::string_view storageOrigin);
// Parses the version: fails when it is not a semantic version.
rt::Result<rt::PackageDescription> packageDescription();

// The 90 commands pages may call, each granted to the window "main" for local pages.
// Fails when a window pattern is not a valid glob.
rt::Result<std::vector<rt::CommandGrant>> permissionGrants();

// Compiled-in data, generated at build time.
const rt::AssetTable& uiAssets();
namespace images {
const rt::RgbaImage& defaultWindowIcon();  // 32 x 32, from icons/32x32.png
const rt::RgbaImage& statusItemImage();    // 256 x 239, from icons/icon.png
}  // namespace images

}  // namespace redar::host
