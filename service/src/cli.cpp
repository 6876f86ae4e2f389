/*
 * Turns the arguments into a Command and writes the usage text, both from the tables that
 * serve_table, account_table and maintenance_table give. For parsing, flags cuts the arguments
 * into pairs of name and value, and read hands them row by row to the table and then runs its
 * check. For the usage, docs_of turns the same rows into OptionDoc entries, which command_line and
 * option_line lay out. Arguments that are refused surface as a UsageError.
 */
#include "cli.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <sstream>

#include "cli_options.hpp"

namespace redar::cli {

namespace {

using Flags = std::multimap<std::string, std::string>;

// Splits "--flag=value" and "--flag value" into pairs; a switch (a row without a value) gets "yes".
template <class O>
Flags flags(const std::vector<std::string>& args, const CommandTable<O>& table) {
  // A flag that no row names is not a switch, so it is taken as one with a value; read refuses it
  // afterwards.
  auto is_switch = [&](const std::string& name) {
    return std::any_of(table.rows.begin(), table.rows.end(),
                       [&](const Row<O>& row) { return row.flag == name && row.value.empty(); });
  };
  Flags out;
  // args[0] is the command word, which parse has already looked up.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.rfind("--", 0) != 0) throw UsageError("unexpected argument: " + a);
    auto eq = a.find('=');
    if (is_switch(a.substr(0, eq))) {
      if (eq != std::string::npos) throw UsageError(a.substr(0, eq) + " takes no value");
      out.emplace(a, "yes");
    } else if (eq != std::string::npos) {
      out.emplace(a.substr(0, eq), a.substr(eq + 1));
    } else {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      // Steps over the value, so that the loop does not take it for a flag.
      out.emplace(a, args[++i]);
    }
  }
  return out;
}

// Reads every row's values into `o`, then checks the rules between the flags; a flag no row names
// is refused.
template <class O>
void read(const std::vector<std::string>& args, const CommandTable<O>& table, O& o) {
  auto f = flags(args, table);
  for (const auto& row : table.rows) {
    const std::string name(row.flag);
    // Values of one flag come out in the order they were typed, which a repeatable row relies on.
    auto [first, last] = f.equal_range(name);
    const auto n = std::distance(first, last);
    if (n > 1 && !row.repeatable) throw UsageError(name + " given more than once");
    if (n == 0 && row.required) throw UsageError(name + " is required");
    for (auto it = first; it != last; ++it) {
      // Catches --flag= with nothing after it; a switch passes, since flags stored "yes" for it.
      if (it->second.empty()) throw UsageError(name + " needs a value");
      row.set(o, it->second);
    }
    // What a row has used is taken out, so anything left after the loop was named by no row.
    f.erase(name);
  }
  if (!f.empty()) throw UsageError("unknown option: " + f.begin()->first);
  // Runs last, when all rows have been read, so a rule between two flags does not depend on their
  // order.
  if (table.check) table.check(o);
}

template <class O>
std::vector<OptionDoc> docs_of(const CommandTable<O>& table) {
  const O defaults{};
  std::vector<OptionDoc> out;
  for (const auto& row : table.rows)
    out.push_back({std::string(row.flag), std::string(row.value), row.shown(defaults), row.help, row.range,
                   row.repeatable, row.required});
  return out;
}

struct CommandInfo {
  const char* word;
  Kind kind;
  const char* what;
};

// help and --version have no entry, because parse deals with them before it looks here.
constexpr CommandInfo kCommands[] = {
    {"serve", Kind::Serve, "runs the drive service until SIGINT or SIGTERM (SIGHUP loads the TLS certificate again)"},
    {"create-account", Kind::CreateAccount, "makes an account; the password is read from standard input"},
    {"set-password", Kind::SetPassword,
     "changes an account's password (read from standard input) and signs its sessions out"},
    {"set-quota", Kind::SetQuota, "changes an account's quota"},
    {"gc", Kind::Gc,
     "removes the objects that no item names and the uploads that made no progress, both older than the grace"},
    {"check", Kind::Check,
     "reports the items without objects and the objects older than the grace without items; exits 1 if any"},
};

// The pointer goes into the static kCommands, so it stays valid for the whole run; null means an
// unknown word.
const CommandInfo* command_named(const std::string& word) {
  for (const auto& c : kCommands)
    if (word == c.word) return &c;
  return nullptr;
}

bool is_storage(const std::string& flag) {
  return std::find(std::begin(kStorageFlags), std::end(kStorageFlags), flag) != std::end(kStorageFlags);
}

std::string synopsis(const OptionDoc& doc) {
  return doc.value.empty() ? doc.flag : doc.flag + " " + doc.value;
}

// "  redar-service WORD STORAGE --email EMAIL [--quota BYTES]", wrapped before 100 columns.
std::string command_line(const CommandInfo& c) {
  // Lines up the further options under STORAGE: for gc that is 16 + 2 + 1 = 19 spaces.
  const std::string indent(std::string("  redar-service ").size() + std::string(c.word).size() + 1, ' ');
  std::string out = std::string("  redar-service ") + c.word + " STORAGE";
  std::size_t line_start = 0;
  for (const auto& doc : options_of(c.word)) {
    if (is_storage(doc.flag)) continue;
    auto part = doc.required ? synopsis(doc) : "[" + synopsis(doc) + "]";
    if (doc.repeatable) part += "...";
    // The 1 is the space before the part. With 90 characters on the line, a part of 9 still fits
    // and one of 10 wraps.
    if (out.size() - line_start + 1 + part.size() > 100) {
      out += "\n";
      line_start = out.size();
      out += indent;
    } else {
      out += " ";
    }
    out += part;
  }
  return out + "\n      " + c.what + "\n";
}

// One flag's line: its synopsis, what it does, its range and its default (per command when the
// commands of a group differ in it).
std::string option_line(const std::string& flag, const std::vector<const CommandInfo*>& group) {
  // Synopsis, help and range are those of the last command that has the flag; only the defaults
  // are kept per command.
  std::string head, help, range;
  std::vector<std::pair<std::string, std::string>> defaults;  // command, default
  for (const auto* c : group)
    for (const auto& doc : options_of(c->word))
      if (doc.flag == flag) {
        head = synopsis(doc) + (doc.repeatable ? " (repeatable)" : "");
        help = doc.help;
        range = doc.range;
        defaults.emplace_back(c->word, doc.default_text);
      }
  std::vector<std::string> notes;
  if (!range.empty()) notes.push_back(range);
  const bool alike =
      std::all_of(defaults.begin(), defaults.end(), [&](const auto& d) { return d.second == defaults.front().second; });
  // The word "required" comes from required() in the option tables and is matched as it stands, so
  // the two places must agree.
  auto said = [](const std::string& text) {
    return text.empty() ? std::string() : text == "required" ? text : "default " + text;
  };
  // One note is enough only when every command of the group takes the flag with the same default.
  // Otherwise each command that takes it is named: --quota gives "create-account: default 5G;
  // set-quota: required".
  if (alike && defaults.size() == group.size()) {
    if (!said(defaults.front().second).empty()) notes.push_back(said(defaults.front().second));
  } else {
    for (const auto& [word, text] : defaults) notes.push_back(word + (said(text).empty() ? "" : ": " + said(text)));
  }
  for (std::size_t i = 0; i < notes.size(); ++i) help += (i == 0 ? " (" : "; ") + notes[i];
  if (!notes.empty()) help += ")";
  // The synopsis in the first 40 columns, the help after it in lines of at most 100.
  constexpr std::size_t kColumn = 40, kWidth = 100;
  std::string out = "  " + head;
  // A synopsis that leaves no room before column 40 keeps its line to itself, and the help starts
  // on the next.
  out += out.size() < kColumn ? std::string(kColumn - out.size(), ' ') : "\n" + std::string(kColumn, ' ');
  std::size_t column = kColumn;
  std::istringstream words(help);
  bool first = true;
  for (std::string word; words >> word; first = false) {
    if (!first && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(kColumn, ' ');
      column = kColumn;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out + "\n";
}

// The flags of a group of commands (serve; the account commands; gc and check) besides STORAGE, each once.
std::string option_lines(const std::vector<const CommandInfo*>& group) {
  std::vector<std::string> seen;
  std::string out;
  for (const auto* c : group)
    for (const auto& doc : options_of(c->word)) {
      // option_line already looks at the whole group, so a flag met again under a later command
      // would only repeat its line.
      if (is_storage(doc.flag) || std::find(seen.begin(), seen.end(), doc.flag) != seen.end()) continue;
      seen.push_back(doc.flag);
      out += option_line(doc.flag, group);
    }
  return out;
}

}  // namespace

// Only a capital K, M, G or T is a unit; another letter stays among the digits and makes
// from_chars stop short. 2G gives 2 * 1073741824 = 2147483648.
std::int64_t parse_bytes(const std::string& text) {
  std::string digits = text;
  std::int64_t unit = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K':
        unit = 1LL << 10;
        break;
      case 'M':
        unit = 1LL << 20;
        break;
      case 'G':
        unit = 1LL << 30;
        break;
      case 'T':
        unit = 1LL << 40;
        break;
      default:
        break;
    }
    if (unit != 1) digits.pop_back();
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The last test keeps v * unit from overflowing: for T the limit is 8388607, so 8388608T, which
  // would be 2 to the 63rd, is refused. A unit alone, such as K, leaves no digits and is refused
  // too.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v < 0 ||
      v > std::numeric_limits<std::int64_t>::max() / unit)
    throw UsageError("not a byte count: " + text);
  return v * unit;
}

std::string format_bytes(std::int64_t bytes) {
  // Zero is divisible by every unit and would otherwise come out as "0T".
  if (bytes == 0) return "0";
  // The largest unit is tried first: 1572864 is no whole number of T, G or M, and gives "1536K".
  for (const auto& [suffix, shift] : {std::pair{'T', 40}, {'G', 30}, {'M', 20}, {'K', 10}})
    if (bytes % (1LL << shift) == 0) return std::to_string(bytes >> shift) + suffix;
  return std::to_string(bytes);
}

const std::vector<std::string>& command_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    for (const auto& c : kCommands) out.emplace_back(c.word);
    return out;
  }();
  return words;
}

std::vector<OptionDoc> options_of(const std::string& command_word) {
  const auto* c = command_named(command_word);
  if (!c) return {};
  switch (c->kind) {
    case Kind::Serve:
      return docs_of(serve_table());
    case Kind::CreateAccount:
    case Kind::SetPassword:
    case Kind::SetQuota:
      return docs_of(account_table(c->kind));
    case Kind::Gc:
    case Kind::Check:
      return docs_of(maintenance_table(c->kind));
    // No word in kCommands has either kind; the two cases keep the switch complete over Kind.
    case Kind::Help:
    case Kind::Version:
      break;
  }
  return {};
}

Command parse(const std::vector<std::string>& args) {
  Command cmd;
  // A Command starts as Kind::Help, so returning it untouched asks for the usage; arguments after
  // the help word are not looked at.
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") return cmd;
  if (args[0] == "--version") {
    if (args.size() > 1) throw UsageError("--version takes no arguments");
    cmd.kind = Kind::Version;
    return cmd;
  }
  const auto* c = command_named(args[0]);
  if (!c) throw UsageError("unknown command: " + args[0]);
  cmd.kind = c->kind;
  // Only the options of the chosen command are filled; the others in cmd keep their defaults.
  switch (c->kind) {
    case Kind::Serve:
      read(args, serve_table(), cmd.serve);
      break;
    case Kind::CreateAccount:
    case Kind::SetPassword:
    case Kind::SetQuota:
      read(args, account_table(c->kind), cmd.account);
      break;
    case Kind::Gc:
    case Kind::Check:
      read(args, maintenance_table(c->kind), cmd.maintenance);
      break;
    case Kind::Help:
    case Kind::Version:
      break;
  }
  return cmd;
}

std::string version_line() {
  return std::string("redar-service ") + REDAR_VERSION;
}

std::string usage() {
  std::string out = "usage:\n  redar-service --version\n";
  for (const auto& c : kCommands) out += command_line(c);
  std::vector<const CommandInfo*> serve, accounts, maintenance;
  // The conditional yields one of the three vectors itself, so push_back fills that one. A kind
  // not named here lands with the account commands, so a new command may need a branch, and its
  // word in the headings below.
  for (const auto& c : kCommands)
    (c.kind == Kind::Serve                         ? serve
     : c.kind == Kind::Gc || c.kind == Kind::Check ? maintenance
                                                   : accounts)
        .push_back(&c);
  std::vector<const CommandInfo*> all;
  for (const auto& c : kCommands) all.push_back(&c);
  out += "STORAGE (every command): --data-dir DIR [--database URL] [--content URL]\n";
  // The storage flags are described once, over all commands; option_lines leaves them out of the
  // groups.
  for (const auto& flag : kStorageFlags) out += option_line(std::string(flag), all);
  out += "serve:\n" + option_lines(serve);
  out += "create-account, set-password, set-quota:\n" + option_lines(accounts);
  out += "gc, check:\n" + option_lines(maintenance);
  out += "BYTES: a whole number, optionally followed by K, M, G or T (powers of 1024).\n";
  return out;
}

}  // namespace redar::cli
