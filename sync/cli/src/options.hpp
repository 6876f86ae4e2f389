// The command line of redar-sync: one command word, then flags ("--flag value" or "--flag=value").
// Each command's flags are rows of one table (options.cpp); the parser and the usage text are made
// from those rows.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace redar::sync::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LoginOptions {
  std::string service;  // a checked origin
  std::string email;
};

struct StatusOptions {
  std::filesystem::path folder;
};

struct RunOptions {
  std::filesystem::path folder;
  std::optional<std::string> service;
  std::optional<std::string> email;
  bool once = false;
  bool allow_mass_removal = false;
  bool app = false;  // the desktop's mode (sync/app/): everything else comes from its settings
};

struct HelpRequest {};

using Command = std::variant<HelpRequest, LoginOptions, StatusOptions, RunOptions>;

// The command and its flags; throws UsageError with one line saying what is wrong.
Command parse(const std::vector<std::string>& args);
std::string usage();

// scheme://host[:port] of http or https, lower-cased, without a path, query or user; a trailing '/'
// is dropped. Throws UsageError naming `flag`.
std::string checked_origin(const std::string& text, const std::string& flag);

}  // namespace redar::sync::cli
