// Which addresses count as web addresses: the only kind a page's new-window request may turn into a
// download.
#pragma once

#include <string_view>

namespace redar::rt {

// True only for an absolute http or https address (scheme in any case) with a non-empty host, free of
// spaces and control characters.
bool isWebAddress(std::string_view url);

}  // namespace redar::rt
