// The page's command of the area "clipboard", for a page whose own clipboard is absent or refused
// (WebKitGTK refuses the page's write and its selection copy without the user's gesture, which an
// awaited request, such as the one that makes a share link, has used up):
//   clipboard:write-text {text}   puts `text` on the desktop's clipboard (the X or Wayland CLIPBOARD
//                                 selection), handed to a clipboard manager where one runs so that it
//                                 stays once the window has gone; answers true
// The text is checked as every page text is: at most kMaxClipboardText bytes, no control characters.
#pragma once

#include <cstddef>

#include "run.hpp"

namespace redar::host::clipboard {

inline constexpr std::size_t kMaxClipboardText = 8 * 1024;

// Registers the command with `parts`.
void addClipboard(RunParts& parts);

}  // namespace redar::host::clipboard
