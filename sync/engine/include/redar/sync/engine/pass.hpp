// One pass of the sync engine: the change feed brought up to date, the folder scanned, a plan made
// and run operation by operation, each one committed to the journal as it ends, until a fresh plan
// is empty or the pass must stop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "redar/sync/journal.hpp"
#include "redar/sync/local/folder.hpp"
#include "redar/sync/operations.hpp"
#include "redar/sync/remote/drive_client.hpp"

namespace redar::sync::engine {

struct PassOptions {
  bool allow_mass_removal = false;
  // How many plans one pass makes at most: the world that moves under every plan ends the pass with
  // an error rather than a loop.
  int max_plans = 12;
  // Hears of each operation right before it runs (for progress reports, and for tests that change
  // the world under a plan).
  std::function<void(const Operation&)> before_operation;
};

struct PassReport {
  PassStatus status;           // idle, held, offline or error
  std::string line;            // one line for the user: what happened, or what stopped the pass
  std::size_t operations = 0;  // the operations run (and committed)
  bool stopped = false;        // the client was stopped in the middle: the pass ended unfinished
};

// Runs one pass. The journal is open for the folder (its identity checked, its lock held); the
// client is signed in. The pass state is stored in the journal as it ends.
PassReport run_pass(Journal& journal, remote::DriveClient& client, const local::SyncFolder& folder,
                    const PassOptions& options);

}  // namespace redar::sync::engine
