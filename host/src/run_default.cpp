// The shipped start-up: GTK backend, compiled-in context, setupStatusItem.
#include "run_default.hpp"

#include <cstdlib>

#include "lib/context.hpp"
#include "lib/status_item.hpp"
#include "redar/runtime/linux_backend.hpp"

namespace redar::host {

RunParts defaultParts() {
  RunParts parts;
  parts.backend = [] { return rt::gtk::makeLinuxBackend(); };
  parts.buildContext = buildContext;
  parts.setupHook = setupStatusItem;
  return parts;
}

void run() {
  std::exit(runWith(defaultParts()));
}

}  // namespace redar::host
