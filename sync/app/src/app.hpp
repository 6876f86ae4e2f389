// `redar-sync run --app`: the desktop's sync service. Its settings say which folder; the session
// comes from the session store (handed over through the bus's SetSession); its state is on the
// session bus. Runs until SIGTERM or SIGINT (exit 0).
#pragma once

namespace redar::sync::app {

int run_app();

}  // namespace redar::sync::app
