#include "status_item.hpp"

namespace redar::host {

// The menu status item with its handlers is added here; until then the hook succeeds without effect.
rt::Result<void> setupStatusItem(rt::App&) { return {}; }

}  // namespace redar::host
