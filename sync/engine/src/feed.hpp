// The remote tree brought up to date through the change feed, page by page, each page committed to
// the journal with its cursor.
#pragma once

#include "redar/sync/journal.hpp"
#include "redar/sync/remote/drive_client.hpp"

namespace redar::sync::engine {

// Reads the feed from the journal's cursor to its end (from no cursor when there is none, or when the
// service no longer serves it) and returns the tree the journal then holds. DriveError passes on.
RemoteTree follow_feed(Journal& journal, remote::DriveClient& client);

}  // namespace redar::sync::engine
