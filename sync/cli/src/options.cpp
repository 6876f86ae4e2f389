/*
 * Turns the argument list into the option struct of one command, or throws UsageError at the first
 * thing that does not fit. parse picks a table by the command word, parse_flags walks the
 * remaining arguments and lets the matching row check and store the value, and parse then applies
 * the rules of run that tie several flags together. The usage text is written from the same
 * tables, so a new row reaches both the parser and the help.
 */
#include "options.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <sstream>

namespace redar::sync::cli {

namespace {

template <class O>
struct Row {
  std::string flag;   // "--folder"
  std::string value;  // "DIR"; empty: a switch, which takes no value
  std::string help;
  bool required = false;
  // Stores the value in the options, throwing UsageError if the value is bad; for a switch it is
  // called with an empty string.
  std::function<void(O&, const std::string&)> set;
};

template <class O>
struct Table {
  std::string word;
  std::string summary;
  std::vector<Row<O>> rows;
};

// The first '@' needs something on both sides: "a@b" passes, while "nobody", "@b" and "a@" are
// refused. Control characters are refused too, so a line break cannot get into the one-line
// messages that quote the address.
std::string email_value(const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size() ||
      std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    throw UsageError("--email needs an e-mail address");
  return text;
}

// "--folder=" arrives here as an empty string. Refusing it lets parse take an empty path to mean
// that the flag was not given.
std::filesystem::path folder_value(const std::string& text) {
  if (text.empty()) throw UsageError("--folder needs a folder");
  return text;
}

const Table<LoginOptions>& login_table() {
  static const Table<LoginOptions> table{
      "login",
      "signs in (the password is read from standard input) and keeps the session for that service",
      {
          {"--service", "ORIGIN", "the drive service, scheme://host[:port]", true,
           [](LoginOptions& o, const std::string& v) { o.service = checked_origin(v, "--service"); }},
          {"--email", "E-MAIL", "the account's e-mail address", true,
           [](LoginOptions& o, const std::string& v) { o.email = email_value(v); }},
      }};
  return table;
}

const Table<StatusOptions>& status_table() {
  static const Table<StatusOptions> table{
      "status",
      "prints the folder's state: idle, syncing, offline, held or error: <text>",
      {
          {"--folder", "DIR", "the synced folder", true,
           [](StatusOptions& o, const std::string& v) { o.folder = folder_value(v); }},
      }};
  return table;
}

// No row is marked required, because --app stands in for --folder; parse checks the combinations
// once all flags are read.
const Table<RunOptions>& run_table() {
  static const Table<RunOptions> table{
      "run",
      "keeps the folder and the account in sync",
      {
          {"--folder", "DIR", "the folder to keep in sync", false,
           [](RunOptions& o, const std::string& v) { o.folder = folder_value(v); }},
          {"--service", "ORIGIN", "the drive service (needed the first time; afterwards the folder's own)", false,
           [](RunOptions& o, const std::string& v) { o.service = checked_origin(v, "--service"); }},
          {"--once", "", "one pass, ending when both sides agree", false,
           [](RunOptions& o, const std::string&) { o.once = true; }},
          {"--allow-mass-removal", "", "lets a pass remove more than half of the synced files (with --once)", false,
           [](RunOptions& o, const std::string&) { o.allow_mass_removal = true; }},
          {"--email", "E-MAIL", "the account (needed the first time; afterwards the folder's own)", false,
           [](RunOptions& o, const std::string& v) { o.email = email_value(v); }},
          {"--app", "", "the desktop's sync service: folder and session from the app, its state on the session bus",
           false, [](RunOptions& o, const std::string&) { o.app = true; }},
      }};
  return table;
}

// Index 0 holds the command word, so reading starts at 1. A value is checked as soon as its flag
// is read, which means a bad value is reported before a missing flag.
template <class O>
O parse_flags(const Table<O>& table, const std::vector<std::string>& args) {
  O options;
  std::vector<std::string> seen;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string flag = args[i];
    // Stays unset when the argument has no '=', which differs from the empty but present value of
    // "--folder=".
    std::optional<std::string> value;
    if (const auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos)
      value = flag.substr(eq + 1), flag.resize(eq);
    const auto row =
        std::find_if(table.rows.begin(), table.rows.end(), [&](const Row<O>& r) { return r.flag == flag; });
    if (row == table.rows.end())
      throw UsageError(table.word + " does not take " + (flag.rfind("-", 0) == 0 ? flag : "'" + flag + "'"));
    if (std::find(seen.begin(), seen.end(), flag) != seen.end()) throw UsageError(flag + " is given twice");
    seen.push_back(flag);
    if (row->value.empty()) {
      if (value) throw UsageError(flag + " takes no value");
      row->set(options, "");
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) throw UsageError(flag + " needs " + row->value);
      // Takes the next argument whatever it looks like, and steps i past it so that it is not read
      // as a flag.
      value = args[++i];
    }
    row->set(options, *value);
  }
  // Goes by row order: a bare "login" is told about --service, the first row, and not about
  // --email.
  for (const auto& row : table.rows)
    if (row.required && std::find(seen.begin(), seen.end(), row.flag) == seen.end())
      throw UsageError(table.word + " needs " + row.flag + " " + row.value);
  return options;
}

template <class O>
void describe(std::ostringstream& out, const Table<O>& table) {
  out << "  redar-sync " << table.word;
  for (const auto& row : table.rows) {
    const std::string flag = row.value.empty() ? row.flag : row.flag + " " + row.value;
    out << " " << (row.required ? flag : "[" + flag + "]");
  }
  out << "\n      " << table.summary << "\n";
  for (const auto& row : table.rows) out << "      " << row.flag << ": " << row.help << "\n";
}

}  // namespace

std::string checked_origin(const std::string& text, const std::string& flag) {
  std::string origin = text;
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  const auto bad = [&] { return UsageError(flag + " needs an origin, http[s]://host[:port]: " + text); };
  const auto sep = origin.find("://");
  if (sep == std::string::npos) throw bad();
  const std::string scheme = origin.substr(0, sep);
  if (scheme != "http" && scheme != "https") throw bad();
  const std::string authority = origin.substr(sep + 3);
  if (authority.empty() || authority.find_first_of("/?#@ \t\\") != std::string::npos) throw bad();
  std::string host = authority;
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  // A colon inside brackets belongs to an IPv6 address. "[::1]" has its last colon before the ']'
  // and so no port, while "[::1]:8080" splits into "[::1]" and "8080".
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const std::string port = authority.substr(colon + 1);
    int n = 0;
    // The whole text must be a number: "80x" stops before the end, and 99999 parses but is above
    // 65535.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535) throw bad();
  }
  if (host.empty() || (host.front() == '[') != (host.back() == ']')) throw bad();
  return origin;
}

Command parse(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("a command is needed: login, status or run (see redar-sync --help)");
  const std::string& word = args[0];
  // Help counts only as the command word; "login --help" is refused as a flag that login does not
  // take.
  if (word == "--help" || word == "-h" || word == "help") return HelpRequest{};
  if (word == login_table().word) return parse_flags(login_table(), args);
  if (word == status_table().word) return parse_flags(status_table(), args);
  if (word == run_table().word) {
    auto run = parse_flags(run_table(), args);
    // The desktop's mode takes its folder and session from its settings and the bus, never flags.
    if (run.app && (!run.folder.empty() || run.service || run.email || run.once || run.allow_mass_removal))
      throw UsageError("--app takes no other flag");
    if (!run.app && run.folder.empty()) throw UsageError("run needs --folder DIR (or --app)");
    // Lifting the hold is for the one pass the user looked at, never for a process that stays.
    if (run.allow_mass_removal && !run.once) throw UsageError("--allow-mass-removal goes with --once");
    return run;
  }
  throw UsageError("no command '" + word + "': login, status or run (see redar-sync --help)");
}

std::string usage() {
  std::ostringstream out;
  out << "usage:\n";
  describe(out, login_table());
  describe(out, status_table());
  describe(out, run_table());
  return out.str();
}

}  // namespace redar::sync::cli
