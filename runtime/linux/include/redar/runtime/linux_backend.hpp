// The GTK 3 + WebKitGTK 4.1 backend. This header names no toolkit type, so code that only starts the
// backend (the host) compiles without the GTK and WebKit headers.
#pragma once

#include <memory>

#include "redar/runtime/backend.hpp"

namespace redar::rt::gtk {

std::unique_ptr<Backend> makeLinuxBackend();

}  // namespace redar::rt::gtk
