// Which addresses count as web addresses (the only kind a page's new-window request may turn into a
// download) and which belong to the internal origin (the only documents that get the host bridge).
#pragma once

#include <string_view>

namespace redar::rt {

// True only for an absolute http or https address (scheme in any case) with a non-empty host, free of
// spaces and control characters.
bool isWebAddress(std::string_view url);

// True only for the internal origin itself or an address below it ("/", "?" or "#" right after it):
// never for another host, a port, user information or a longer host name that starts the same.
bool isInternalAddress(std::string_view url);

}  // namespace redar::rt
