#pragma once
// The table of each command's flags: one row per flag with its value, help, range, how its text is
// read into its member and how that member's initial value is written as the default. The parser
// (cli.cpp) and the usage text are made from these rows and nothing else.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"

namespace redar::cli {

template <class O>
struct Row {
  Row(std::string_view flag_, std::string_view value_, std::string help_, std::string range_ = {})
      : flag(flag_), value(value_), help(std::move(help_)), range(std::move(range_)) {}

  std::string_view flag;   // "--head-timeout"
  std::string_view value;  // "SECONDS"; empty: a switch, which takes no value
  std::string help;
  std::string range;  // "1 to 600", or empty
  bool repeatable = false;
  bool required = false;
  // Reads one value into the options; throws UsageError naming the flag.
  std::function<void(O&, const std::string&)> set;
  // The member's value as written ("20", "2G", "info"); "" when it has none to show.
  std::function<std::string(const O&)> shown;
};

// A command's rows and the rules between its flags, checked once all are read.
template <class O>
struct CommandTable {
  std::vector<Row<O>> rows;
  std::function<void(O&)> check;
};

const CommandTable<ServeOptions>& serve_table();
// create-account, set-password and set-quota.
const CommandTable<AccountOptions>& account_table(Kind kind);
// gc and check.
const CommandTable<MaintenanceOptions>& maintenance_table(Kind kind);

// Flags every command takes before its own, and shows as STORAGE in the usage text.
inline constexpr std::string_view kStorageFlags[] = {"--data-dir", "--database", "--content"};

}  // namespace redar::cli
