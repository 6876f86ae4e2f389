#pragma once
// Item names: what the service accepts, how it compares them for search, and how it renames an
// item whose name is taken in its folder.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace redar::names {

inline constexpr std::size_t kMaxNameBytes = 255;

// Why a name is refused, or nullopt when it is acceptable: valid UTF-8, 1 to 255 bytes, not only
// white space, no control characters (C0, DEL, C1), no '/' and neither "." nor "..". Names stored
// before the last two rules stay readable: only new and changed names are checked.
std::optional<std::string> problem(std::string_view name);

// Lower-cases the name for case-insensitive search: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals. Expects valid UTF-8 (invalid bytes are kept as they are).
std::string fold(std::string_view text);

// The characters of valid UTF-8 text, one view of each; nullopt for text that is not valid UTF-8.
std::optional<std::vector<std::string_view>> characters(std::string_view text);

// The n-th alternative for a taken name: "report (1).pdf" for "report.pdf", "Photos (2)" for a
// folder "Photos". A file's extension stays at the end; a leading dot is not an extension.
std::string numbered(std::string_view name, bool is_file, int n);

// Every numbered alternative of a name is prefix + decimal number + suffix: "report (" and ").pdf".
struct NumberedForm {
  std::string prefix;
  std::string suffix;
};
NumberedForm numbered_form(std::string_view name, bool is_file);

// The n of a name that is exactly numbered(name, is_file, n) for the name of `form`, or 0.
// Numbers above kMaxNumber are not read (no folder holds that many taken names).
inline constexpr int kMaxNumber = 999'999'999;
int number_in(std::string_view candidate, const NumberedForm& form);
// The least number from 1 up that is not among `taken` (the numbers of the taken alternatives).
int first_free_number(std::vector<int> taken);

}  // namespace redar::names
