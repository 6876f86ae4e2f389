// The setup hook: runs once on the main thread after the window "main" exists.
#pragma once

#include "redar/runtime/app.hpp"

namespace redar::host {

rt::Result<void> setupStatusItem(rt::App& app);

}  // namespace redar::host
