// The shipped start-up: GTK backend, compiled-in context, setupStatusItem.
#include <cstdlib>

#include "context.hpp"
#include "redar/runtime/linux_backend.hpp"
#include "run.hpp"
#include "status_item.hpp"

namespace redar::host {

RunParts defaultParts() {
  RunParts parts;
  parts.backend = [] { return std::make_unique<rt::gtk::LinuxBackend>(); };
  parts.buildContext = buildContext;
  parts.setupHook = setupStatusItem;
  return parts;
}

void run() { std::exit(runWith(defaultParts())); }

}  // namespace redar::host
