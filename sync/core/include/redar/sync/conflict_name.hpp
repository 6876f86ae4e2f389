// The name of a conflict copy: `<stem> (copia in conflitto <YYYY-MM-DD HHMMSS>)<.ext>`.
#pragma once

#include "redar/sync/names.hpp"

namespace redar::sync {

// A wall-clock moment, as the copy's name shows it.
struct ConflictTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The extension is what follows the last '.', unless that dot starts the name (".bashrc" has none);
// "archivio.tar.gz" keeps the stem "archivio.tar". A folder's whole name is its stem. A name that
// would pass 255 bytes loses the end of its stem (never inside a UTF-8 sequence). `attempt` > 1
// adds a number, for when the first name is taken.
Name conflict_name(const Name& name, bool is_folder, const ConflictTime& time, int attempt = 1);

}  // namespace redar::sync
