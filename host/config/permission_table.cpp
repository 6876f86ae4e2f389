// The permission table: the host commands that pages may call. Every grant is for the window "main"
// and pages served from the embedded content; no scopes, no deny entries.
#include <array>
#include <string_view>

#include "configuration.hpp"

namespace redar::host {
namespace {

constexpr std::array<std::string_view, 99> kGrantedCommands{
    // application information
    "app:bundle-type",
    "app:identifier",
    "app:name",
    "app:register-listener",
    "app:remove-listener",
    "app:host-version",
    "app:version",
    // the desktop's clipboard: text only, checked by the command
    "clipboard:write-text",
    // events
    "event:emit",
    "event:emit-to",
    "event:listen",
    "event:unlisten",
    // images
    "image:from-bytes",
    "image:from-path",
    "image:new",
    "image:rgba",
    "image:size",
    // menus
    "menu:append",
    "menu:create-default",
    "menu:get",
    "menu:insert",
    "menu:is-checked",
    "menu:is-enabled",
    "menu:items",
    "menu:new",
    "menu:popup",
    "menu:prepend",
    "menu:remove",
    "menu:remove-at",
    "menu:set-accelerator",
    "menu:set-as-app-menu",
    "menu:set-as-help-menu-for-app",
    "menu:set-as-window-menu",
    "menu:set-as-windows-menu-for-app",
    "menu:set-checked",
    "menu:set-enabled",
    "menu:set-icon",
    "menu:set-text",
    "menu:text",
    // paths
    "path:basename",
    "path:dirname",
    "path:extname",
    "path:is-absolute",
    "path:join",
    "path:normalize",
    "path:resolve",
    "path:resolve-directory",
    // resources
    "resources:close",
    // status-bar items
    "status-item:get-by-id",
    "status-item:new",
    "status-item:remove-by-id",
    "status-item:set-icon",
    "status-item:set-icon-as-template",
    "status-item:set-menu",
    "status-item:set-show-menu-on-left-click",
    "status-item:set-temp-dir-path",
    "status-item:set-title",
    "status-item:set-tooltip",
    "status-item:set-visible",
    // the desktop's sync: the service's status and its calls, never a path named by the page
    "sync:allow-mass-removal",
    "sync:choose-folder",
    "sync:end-session",
    "sync:open-folder",
    "sync:set-enabled",
    "sync:set-session",
    "sync:state",
    "sync:sync-now",
    // web views
    "webview:get-all-webviews",
    "webview:internal-toggle-devtools",
    "webview:webview-position",
    "webview:webview-size",
    // windows: queries, plus start dragging and the internal maximise toggle
    "window:available-monitors",
    "window:current-monitor",
    "window:cursor-position",
    "window:get-all-windows",
    "window:inner-position",
    "window:inner-size",
    "window:start-dragging",
    "window:internal-toggle-maximize",
    "window:is-always-on-top",
    "window:is-closable",
    "window:is-decorated",
    "window:is-enabled",
    "window:is-focused",
    "window:is-fullscreen",
    "window:is-maximizable",
    "window:is-maximized",
    "window:is-minimizable",
    "window:is-minimized",
    "window:is-resizable",
    "window:is-visible",
    "window:monitor-from-point",
    "window:outer-position",
    "window:outer-size",
    "window:primary-monitor",
    "window:scale-factor",
    "window:theme",
    "window:title",
    // URL-opening service
    "opener:open",
};

}  // namespace

// Parses the window pattern once and copies it into a grant for each command. A pattern that does
// not parse returns its error before any grant is built, so a caller gets the full list or none of
// it.
rt::Result<std::vector<rt::CommandGrant>> permissionGrants() {
  auto mainWindow = rt::GlobPattern::parse("main");
  if (!mainWindow) return mainWindow.error();
  std::vector<rt::CommandGrant> grants;
  grants.reserve(kGrantedCommands.size());
  for (const auto command : kGrantedCommands) {
    // A new grant for each pass, so the one moved into the list is not used again. The fields not
    // set here keep their defaults, which the tests expect to be no web view patterns and no
    // scope.
    rt::CommandGrant grant;
    grant.command = std::string(command);
    grant.windows = {*mainWindow};
    grant.origin = rt::PageOrigin::Kind::Local;
    grants.push_back(std::move(grant));
  }
  return grants;
}

}  // namespace redar::host
