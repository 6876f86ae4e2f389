// Makes sure redar-sync runs for this user: systemd's user manager enables and starts
// nuvora-redar-sync.service; where no user manager answers on the session bus (CI, a bare X
// session) or it cannot start the unit (not installed), `redar-sync run --app` is started detached,
// in a session of its own, so that closing the window does not end it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace redar::host::sync {

inline constexpr const char* kUnitName = "nuvora-redar-sync.service";

// Names another redar-sync for the detached start (an absolute path; tests point it at their build).
inline constexpr const char* kSyncProgramVariable = "REDAR_SYNC_PROGRAM";

// The redar-sync the detached start runs: the installed one (an absolute path fixed at build time,
// never looked up on PATH), or the one $REDAR_SYNC_PROGRAM names.
std::string syncProgram();

// The command line of the detached start: syncProgram() run --app.
std::vector<std::string> detachedCommand();

// Starts `command` from the root folder with no standard streams of ours, in its own session, never
// waited for.
// Returns false (and the reason) when it could not be started.
bool spawnDetached(const std::vector<std::string>& command, std::string* reason);

// Asks systemd's user manager on `bus` to enable and start the unit, then calls `done` with
// whether it accepted the start job. `done` runs on the main loop, always exactly once.
void startThroughSystemd(GDBusConnection* bus, std::function<void(bool started)> done);

}  // namespace redar::host::sync
