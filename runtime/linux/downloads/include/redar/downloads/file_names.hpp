// Where downloads go and what they are called: the user's download folder, a file name reduced to
// a safe base name, and a destination reserved so that no download overwrites or shares a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace redar::downloads {

// The user's XDG download folder (XDG_DOWNLOAD_DIR), else ~/Downloads; created if absent.
// Empty when it cannot be created.
std::filesystem::path downloadDirectory();

// A base name that is safe to create inside a folder: whatever precedes the last '/' or '\'
// is dropped, control characters are removed, invalid UTF-8 is replaced by U+FFFD, leading dots
// and spaces and trailing spaces are trimmed (no hidden files, never "." or ".."), and the name is
// cut to at most kMaxNameBytes bytes on a character boundary, keeping its extension. An empty
// result becomes "download".
inline constexpr size_t kMaxNameBytes = 200;
std::string safeFileName(std::string_view suggested);

// Creates a new empty file in `dir` named `name` ("report.pdf"), or if that exists
// "report (1).pdf", "report (2).pdf", … (a compound extension such as ".tar.gz" stays whole), and
// returns its path. The file is created with O_CREAT|O_EXCL, so an existing file is never taken
// over and two concurrent callers never get the same path. `name` must already be a safe base
// name. Returns an empty path with `error` set when no file can be created.
std::filesystem::path uniqueDestination(const std::filesystem::path& dir, std::string_view name,
                                        std::error_code& error);

// The last segment of a URL's path, percent-decoded ("" when there is none).
std::string lastPathSegment(std::string_view url);

}  // namespace redar::downloads
