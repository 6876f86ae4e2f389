// Assembling the application context from the compiled-in configuration and content.
#pragma once

#include "redar/runtime/app.hpp"

namespace redar::host {

// Builds the context in one pass from constants. Throws std::runtime_error when a compiled-in value
// does not parse (version, development server address, window pattern).
rt::AppContext buildContext();

}  // namespace redar::host
