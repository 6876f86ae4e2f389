// Strict UTF-8 check for the fuzz targets' invariants (no overlong forms, no surrogates, nothing above
// U+10FFFF), through GLib's validator as an independent oracle.
#pragma once

#include <glib.h>

#include <string_view>

// g_utf8_validate treats a NUL byte as an error, although NUL is valid UTF-8: the pieces between NUL
// bytes are checked one by one.
inline bool isValidUtf8(std::string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t nul = text.find('\0', start);
    const std::string_view piece = text.substr(start, nul == std::string_view::npos ? nul : nul - start);
    if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    start = nul + 1;
  }
}
