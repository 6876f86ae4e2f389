#pragma once
// The serve command: opens the data directory, sweeps what a crash left behind, and runs the HTTP
// service until SIGINT or SIGTERM.
#include "cli.hpp"

namespace redar {

// Returns the process exit status.
int serve(const cli::ServeOptions& options);

}  // namespace redar
