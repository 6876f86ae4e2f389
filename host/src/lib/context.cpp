/*
 * Gathers the configuration, package description, images, grants and assets into one context;
 * take() turns a failed result into an exception, which runWith() catches on the context thread.
 */
#include "context.hpp"

#include <stdexcept>

#include "configuration.hpp"

namespace redar::host {
namespace {

template <class T>
T take(rt::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(result).value();
}

}  // namespace

rt::AppContext buildContext() {
  rt::AppContext context;
  context.config = appConfiguration();
  // The parsed version is dropped; the call is made for its exception on a malformed string.
  take(rt::parseSemanticVersion(context.config.version));
  if (context.config.developmentServer) {
    if (auto url = rt::checkAbsoluteUrl(*context.config.developmentServer); !url) {
      throw std::runtime_error(url.error().message);
    }
  }
  context.package = take(packageDescription());
  context.defaultWindowIcon = images::defaultWindowIcon();
  context.statusItemImage = images::statusItemImage();
  context.permissions = std::make_unique<rt::PermissionTable>(take(permissionGrants()));
  // Only the address is stored, so the table must outlive the context.
  context.assets = &uiAssets();
  return context;
}

}  // namespace redar::host
