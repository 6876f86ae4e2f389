// The desktop's side of sync in the running app: the client of the sync service, attached when the
// application is set up, and the page's commands of the area "sync". Every change of the service's
// status reaches the pages as the host event "sync-state" (its payload the answer of "sync:state");
// the status-bar menu's "sync-now" also asks the service for a pass.
//
// The page's commands, each granted in the permission table and checked here:
//   sync:state                          the status now
//   sync:set-session {email, token}     at sign-in: the session for the service (started if needed)
//   sync:end-session                    at sign-out
//   sync:sync-now                       a pass now
//   sync:choose-folder                  the desktop's folder chooser; the folder picked becomes the synced one
//   sync:set-enabled {enabled}          sync on or off
//   sync:allow-mass-removal             the user's word for a held pass
//   sync:open-folder                    the synced folder in the file manager
// A page never names a path: the folder comes from the chooser, and "open" opens the service's own.
#pragma once

#include <string>

#include "run.hpp"

namespace redar::host::sync {

// Registers the commands with `parts` and attaches the client in its setup hook, before the hook
// already there. The service is handed `serviceOrigin` with the session, never an origin the page names.
void addDesktopSync(RunParts& parts, std::string identifier, std::string serviceOrigin);

}  // namespace redar::host::sync
