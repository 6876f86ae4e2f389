// The shipped start-up: GTK backend, compiled-in context, setupStatusItem, the clipboard command, the desktop's sync.
#include "run_default.hpp"

#include <cstdlib>

#include "build_settings.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "lib/context.hpp"
#include "lib/status_item.hpp"
#include "redar/runtime/linux_backend.hpp"
#include "sync/desktop_sync.hpp"

namespace redar::host {

RunParts defaultParts() {
  RunParts parts;
  parts.backend = [] { return rt::gtk::makeLinuxBackend(); };
  parts.buildContext = buildContext;
  parts.setupHook = setupStatusItem;
  clipboard::addClipboard(parts);
  sync::addDesktopSync(parts, std::string(settings::kIdentifier), std::string(settings::kServiceOrigin));
  return parts;
}

void run() {
  std::exit(runWith(defaultParts()));
}

}  // namespace redar::host
