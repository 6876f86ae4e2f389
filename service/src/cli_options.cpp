/*
 * Builds the tables that say which flags each command takes, how a value is checked and where it
 * is stored. Row makers such as whole, bytes and text fill in two functions: set, which reads one
 * value into the options, and shown, which writes a default for the usage text. The member is
 * fixed at compile time as a path that at follows. with_storage puts the common storage rows
 * first, and each table ends with a check across flags that runs once the values are in. The three
 * functions at the end build the tables on first use and hand out references.
 */
#include "cli_options.hpp"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "net/address.hpp"

namespace redar::cli {

namespace {

// The member a row reads into: a path of member pointers from the options down, so that a row can
// name a member of a member (`&ServeOptions::limits, &http::Limits::head_timeout`).
template <auto... Path, class O>
auto& at(O& o) {
  // A fold over the .* operator: the path limits, head_timeout becomes (o.*limits).*head_timeout.
  // O is deduced as const when shown calls it, so one function serves both reading and writing.
  return (o.*....*Path);
}

// Tells at compile time whether a member is a std::chrono duration. Such a member does not cast to
// an integer, so whole_of has to read its count() instead.
template <class T>
struct is_duration : std::false_type {};
template <class Rep, class Period>
struct is_duration<std::chrono::duration<Rep, Period>> : std::true_type {};

// A duration takes the number in its own period, so the unit a row shows, such as SECONDS, must be
// the period of its member. The cast does not check the width: the row's range has to fit the
// member's type, as 1 to 1024 fits the int of --threads.
template <class M>
void assign_whole(M& member, std::int64_t value) {
  if constexpr (is_duration<M>::value)
    member = M(value);
  else
    member = static_cast<M>(value);
}

// The reverse of assign_whole, with the same rule about the period; it serves to write a default.
template <class M>
std::int64_t whole_of(const M& member) {
  if constexpr (is_duration<M>::value)
    return static_cast<std::int64_t>(member.count());
  else
    return static_cast<std::int64_t>(member);
}

// Both bounds are included. The value is read in 64 bits and compared before assign_whole or a
// cast narrows it, so a large number cannot wrap into the range: 4294967297 for --threads is
// refused and does not become 1.
std::int64_t parse_int(const std::string& text, std::string_view flag, std::int64_t min, std::int64_t max) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars must use up the whole text, so "10s", a leading plus and an empty text are refused
  // just as a number outside the range is.
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    throw UsageError(std::string(flag) + " needs a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max));
  return v;
}

// parse_bytes does not know which flag it reads for, so its error is caught here and thrown again
// with the flag's name.
std::int64_t parse_flag_bytes(const std::string& text, std::string_view flag) {
  try {
    return parse_bytes(text);
  } catch (const UsageError&) {
    throw UsageError(std::string(flag) + " needs a byte count (digits, optionally followed by K, M, G or T): " + text);
  }
}

std::string range_text(std::int64_t min, std::int64_t max) {
  return std::to_string(min) + " to " + std::to_string(max);
}

// A whole number from `min` to `max` (seconds, a count, bytes per second); `zero_means` names what a
// default of 0 stands for.
template <class O, auto... Path>
Row<O> whole(std::string_view flag, std::string_view value, std::int64_t min, std::int64_t max, std::string help,
             std::string zero_means = {}) {
  Row<O> row{flag, value, std::move(help), range_text(min, max)};
  // The row outlives this call, so everything is captured by copy. flag is only a view, though:
  // the text behind it must last as long as the table, as a string literal does.
  row.set = [flag, min, max](O& o, const std::string& text) {
    assign_whole(at<Path...>(o), parse_int(text, flag, min, max));
  };
  row.shown = [zero_means](const O& o) {
    const auto n = whole_of(at<Path...>(o));
    // --io-threads shows the use of zero_means: its range starts at 1, so 0 can only be the
    // default, and the usage says "half the CPUs, 2 to 8" for it.
    return n == 0 && !zero_means.empty() ? zero_means : std::to_string(n);
  };
  return row;
}

// The row has no range: whatever parse_bytes takes is stored, 0 included. The default goes back
// through format_bytes, so the 8388608 of --listing-cache is shown as "8M".
template <class O, auto... Path>
Row<O> bytes(std::string_view flag, std::string help) {
  Row<O> row{flag, "BYTES", std::move(help)};
  row.set = [flag](O& o, const std::string& text) { at<Path...>(o) = parse_flag_bytes(text, flag); };
  row.shown = [](const O& o) { return format_bytes(at<Path...>(o)); };
  return row;
}

// Text, or a file's name; `check` refuses or rewrites it, `unset` says what an empty one stands for.
template <class O, auto... Path>
Row<O> text(std::string_view flag, std::string_view value, std::string help, std::string unset = {},
            std::function<std::string(const std::string&)> check = {}) {
  Row<O> row{flag, value, std::move(help)};
  // Without a check the value is stored as typed. read refuses empty values before it calls set,
  // so a check is not handed one from the command line.
  row.set = [check](O& o, const std::string& v) { at<Path...>(o) = check ? check(v) : v; };
  row.shown = [unset](const O& o) {
    const auto& member = at<Path...>(o);
    std::string v;
    // A path does not convert to std::string on every platform, so it is written out with
    // string().
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::filesystem::path>)
      v = member.string();
    else
      v = member;
    return v.empty() ? unset : v;
  };
  return row;
}

// A flag that may be given more than once; each value is checked and kept in order.
template <class O, auto... Path>
Row<O> list(std::string_view flag, std::string_view value, std::string help,
            std::function<std::string(const std::string&)> check) {
  Row<O> row{flag, value, std::move(help)};
  // Lifts read's limit of one; read then calls set once per value, and each call appends.
  row.repeatable = true;
  row.set = [check](O& o, const std::string& v) { at<Path...>(o).push_back(check(v)); };
  // A list has no default to show, and the empty text makes option_line leave that note out.
  row.shown = [](const O&) { return std::string(); };
  return row;
}

template <class O, auto... Path>
Row<O> toggle(std::string_view flag, std::string help) {
  // The empty value word is what makes the row a switch: flags looks for it and supplies a "yes",
  // which set ignores.
  Row<O> row{flag, "", std::move(help)};
  row.set = [](O& o, const std::string&) { at<Path...>(o) = true; };
  row.shown = [](const O& o) { return std::string(at<Path...>(o) ? "on" : "off"); };
  return row;
}

// Takes a finished row, because it replaces the shown that the row maker set. read refuses the
// command when the flag is missing.
template <class O>
Row<O> required(Row<O> row) {
  row.required = true;
  row.shown = [](const O&) { return std::string("required"); };
  return row;
}

// A PostgreSQL URL; one that holds a password is refused, since every user of the machine can read
// a command line.
std::string database_url(const std::string& url) {
  if (url.rfind("postgresql://", 0) != 0 && url.rfind("postgres://", 0) != 0)
    throw UsageError("--database needs a postgresql:// URL");
  const auto authority = url.substr(url.find("://") + 3);
  const auto at = authority.substr(0, authority.find_first_of("/?")).rfind('@');
  const bool password_in_authority = at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos;
  const auto query = url.find('?');
  // The & put in front lets one search find the password as the first parameter as well as a later
  // one.
  const bool password_in_query =
      query != std::string::npos && ("&" + url.substr(query + 1)).find("&password=") != std::string::npos;
  if (password_in_authority || password_in_query)
    throw UsageError(
        "--database must not hold a password (a command line is visible to every user): "
        "give it in PGPASSWORD or a password file (PGPASSFILE, ~/.pgpass)");
  return url;
}

std::string content_url(const std::string& url) {
  // Only the scheme is looked at here; bucket and prefix are kept as written.
  if (url.rfind("s3://", 0) != 0) throw UsageError("--content needs s3://BUCKET[/PREFIX]");
  return url;
}

// --data-dir, --database and --content, which every command takes.
template <class O>
std::vector<Row<O>> storage_rows() {
  // The pointers name members of StorageOptions and work on any O derived from it. The usage text
  // tells these rows from a command's own by kStorageFlags, so a storage flag added here needs its
  // name there as well.
  return {
      text<O, &StorageOptions::data_dir>(
          "--data-dir", "DIR",
          "the data directory: the SQLite database, the contents and link.key, whichever of them are local; "
          "may be left out when both --database and --content are given"),
      text<O, &StorageOptions::database>("--database", "postgresql://USER@HOST:PORT/DB",
                                         "the metadata in PostgreSQL; the password comes from PGPASSWORD or a "
                                         "password file, never from the command line",
                                         "SQLite in the data directory", database_url),
      text<O, &StorageOptions::content>("--content", "s3://BUCKET[/PREFIX]",
                                        "the file contents in an S3 bucket (endpoint and keys from AWS_ENDPOINT_URL, "
                                        "AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_REGION)",
                                        "content/ in the data directory", content_url),
  };
}

// The data directory may be left out only when both the database and the content are elsewhere.
void check_storage(const StorageOptions& o) {
  // remote() needs both, so --database alone still leaves the contents to be kept in the data
  // directory.
  if (o.data_dir.empty() && !o.remote()) throw UsageError("--data-dir is required");
}

template <class O>
std::vector<Row<O>> with_storage(std::vector<Row<O>> own) {
  // Rows are read and documented in the order they stand in, so the storage flags come first for
  // every command.
  auto rows = storage_rows<O>();
  for (auto& row : own) rows.push_back(std::move(row));
  return rows;
}

// An IPv6 address has colons of its own: ::1 with port 80 is written [::1]:80, which listen_row
// can split again.
std::string bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

Row<ServeOptions> listen_row() {
  Row<ServeOptions> row{"--listen", "HOST:PORT", "the address and port to listen on (port 0: any free one)"};
  row.set = [](ServeOptions& o, const std::string& text) {
    // The last colon parts host and port, so [::1]:8080 gives [::1] and 8080; the brackets then
    // come off and o.host holds ::1. An empty host is refused here, and an empty port fails in
    // parse_int.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--listen needs HOST:PORT");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    o.host = host;
    o.port = static_cast<int>(parse_int(text.substr(colon + 1), "--listen port", 0, 65535));
  };
  row.shown = [](const ServeOptions& o) { return bracketed(o.host) + ":" + std::to_string(o.port); };
  return row;
}

Row<ServeOptions> log_level_row() {
  Row<ServeOptions> row{"--log-level", "LEVEL", "the least severe events logged: error, warn, info or debug"};
  row.set = [](ServeOptions& o, const std::string& text) {
    // The names are the log's own in both directions: level_named reads one, and name_of writes
    // the default.
    const auto level = log::level_named(text);
    if (!level) throw UsageError("--log-level needs error, warn, info or debug: " + text);
    o.log_level = *level;
  };
  row.shown = [](const ServeOptions& o) { return std::string(log::name_of(o.log_level)); };
  return row;
}

std::string allowed_origin(const std::string& origin) {
  if (!net::valid_origin(origin)) throw UsageError("--allow-origin needs scheme://host[:port]: " + origin);
  return origin;
}

// Narrower than allowed_origin: the scheme must also be http or https, since download links are
// made with this origin.
std::string public_origin(const std::string& origin) {
  if (!net::valid_origin(origin) || (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0))
    throw UsageError("--public-origin needs http[s]://host[:port]: " + origin);
  return origin;
}

std::string trusted_proxy(const std::string& proxy) {
  // What is kept is the form that net::ip_address returns, not the text as typed.
  auto address = net::ip_address(proxy);
  if (!address) throw UsageError("--trusted-proxy needs an IP address: " + proxy);
  return *address;
}

// 365 days without a leap day, 31536000 seconds; the upper bound of --token-ttl and --grace is ten
// of these, 315360000.
constexpr std::int64_t kYear = 365LL * 24 * 3600;

CommandTable<ServeOptions> make_serve_table() {
  using O = ServeOptions;
  using L = http::Limits;
  // Each row ties a flag to its member; the connection limits take two steps, through O::limits
  // into http::Limits. A row added here is both parsed and documented, with its default taken from
  // the member.
  CommandTable<O> table;
  table.rows = with_storage<O>({
      listen_row(),
      list<O, &O::allowed_origins>("--allow-origin", "ORIGIN",
                                   "a web origin, scheme://host[:port], allowed to call the service besides the "
                                   "desktop app",
                                   allowed_origin),
      text<O, &O::public_origin>("--public-origin", "ORIGIN",
                                 "the http[s]:// origin clients reach (behind a proxy: the proxy's), which the "
                                 "download links name",
                                 "the listening address", public_origin),
      list<O, &O::trusted_proxies>("--trusted-proxy", "ADDRESS",
                                   "a proxy whose X-Forwarded-For names the client for the sign-in throttles",
                                   trusted_proxy),
      bytes<O, &O::max_upload>("--max-upload", "the largest upload"),
      whole<O, &O::token_ttl>("--token-ttl", "SECONDS", 1, 10 * kYear, "how long a sign-in lasts"),
      whole<O, &O::link_ttl>("--link-ttl", "SECONDS", 1, 7 * 24 * 3600, "how long a download link lasts"),
      whole<O, &O::upload_expiry>("--upload-expiry", "SECONDS", 1, 30 * 24 * 3600,
                                  "how long a resumable upload lasts after the last bytes it received"),
      whole<O, &O::threads>("--threads", "N", 1, 1024, "workers that run requests on the database and the disk"),
      whole<O, &O::io_threads>("--io-threads", "N", 1, 64, "threads that run the connections", "half the CPUs, 2 to 8"),
      bytes<O, &O::listing_cache>("--listing-cache", "memory for recent folder listings (0: none)"),
      whole<O, &O::limits, &L::head_timeout>("--head-timeout", "SECONDS", 1, 600,
                                             "a request's head (and a TLS handshake) must arrive within it"),
      whole<O, &O::sign_in_wait>("--sign-in-wait", "MILLISECONDS", 1, 60000,
                                 "how long a sign-in waits for its password check before it is answered 503"),
      whole<O, &O::limits, &L::body_idle>("--body-idle-timeout", "SECONDS", 1, 3600,
                                          "a request body may pause this long between two reads"),
      whole<O, &O::limits, &L::body_min_rate>("--body-min-rate", "BYTES_PER_SECOND", 0, 1LL << 40,
                                              "once its first idle window has passed, a body must keep this rate "
                                              "(0: none)"),
      whole<O, &O::limits, &L::send_idle>("--send-idle-timeout", "SECONDS", 1, 3600,
                                          "an answer may wait this long for the client to take a byte"),
      whole<O, &O::limits, &L::send_min_rate>("--send-min-rate", "BYTES_PER_SECOND", 0, 1LL << 40,
                                              "the rate an answer must keep, judged the same way"),
      whole<O, &O::limits, &L::max_per_address>("--max-connections-per-address", "N", 1, 1000000,
                                                "open connections from one client address"),
      whole<O, &O::limits, &L::max_connections>("--max-connections", "N", 1, 1000000, "open connections in all",
                                                "open-file limit − 128"),
      text<O, &O::tls_cert>("--tls-cert", "FILE", "serve HTTPS with this PEM certificate chain (with --tls-key)"),
      text<O, &O::tls_key>("--tls-key", "FILE", "the certificate's private key (with --tls-cert)"),
      toggle<O, &O::direct_downloads>("--direct-downloads",
                                      "with --content: download links go to the object store itself"),
      text<O, &O::link_key>("--link-key", "FILE",
                            "the key that signs download links, made when missing; every instance behind one "
                            "address needs the same one",
                            "link.key in the data directory"),
      log_level_row(),
      text<O, &O::access_log>("--access-log", "FILE|-",
                              "one line per request, appended to FILE, or on the standard error with -", "off"),
  });
  table.check = [](O& o) {
    check_storage(o);
    // Both empty or both set passes; one alone makes the two tests differ.
    if (o.tls_cert.empty() != o.tls_key.empty()) throw UsageError("--tls-cert and --tls-key go together");
    // check_storage has passed by now, so an empty data_dir means that database and content are
    // both elsewhere and no directory is there to hold a link.key.
    if (o.data_dir.empty() && o.link_key.empty())
      throw UsageError(
          "--link-key FILE is required without --data-dir: the instances behind one address sign "
          "download links with one key");
    if (o.direct_downloads && o.content.empty())
      throw UsageError("--direct-downloads needs --content s3://…: the local disk has no links of its own");
  };
  return table;
}

Row<AccountOptions> email_row() {
  return required(text<AccountOptions, &AccountOptions::email>("--email", "EMAIL", "the account's e-mail address"));
}

// create-account takes a quota or gives the default one; set-quota needs one.
Row<AccountOptions> quota_row() {
  Row<AccountOptions> row{"--quota", "BYTES", "the account's storage quota"};
  // o.quota stays empty when the flag is not given, so the caller can tell. The amount shown for
  // the usage comes from kDefaultQuota, because default options hold no quota to write.
  row.set = [](AccountOptions& o, const std::string& text) { o.quota = parse_flag_bytes(text, "--quota"); };
  row.shown = [](const AccountOptions& o) { return format_bytes(o.quota.value_or(kDefaultQuota)); };
  return row;
}

CommandTable<AccountOptions> make_account_table(Kind kind) {
  CommandTable<AccountOptions> table;
  // The rows differ by kind: set-password gets no quota row, so --quota is refused there as an
  // unknown option.
  std::vector<Row<AccountOptions>> own{email_row()};
  if (kind == Kind::CreateAccount) own.push_back(quota_row());
  if (kind == Kind::SetQuota) own.push_back(required(quota_row()));
  table.rows = with_storage<AccountOptions>(std::move(own));
  table.check = [](AccountOptions& o) { check_storage(o); };
  return table;
}

CommandTable<MaintenanceOptions> make_maintenance_table(Kind kind) {
  using O = MaintenanceOptions;
  CommandTable<O> table;
  std::vector<Row<O>> own{whole<O, &O::grace_seconds>(
      "--grace", "SECONDS", 0, 10 * kYear,
      "how old an object without an item must be to count as an orphan, and how long an upload must go without "
      "progress to count as dead: longer than a live upload at the service's least body rate goes between two "
      "signs of progress")};
  // These two rows exist for gc alone; check refuses both flags as unknown.
  if (kind == Kind::Gc) {
    own.push_back(whole<O, &O::changes_days>("--changes-days", "DAYS", 0, 100 * 365,
                                             "the change feed keeps its removals at least this many days"));
    // The 1 is given 64 bits because a plain int could not be shifted by 50.
    own.push_back(whole<O, &O::changes_kept>("--changes-kept", "N", 0, std::int64_t{1} << 50,
                                             "and at least each account's newest N changes"));
  }
  table.rows = with_storage<O>(std::move(own));
  table.check = [](O& o) { check_storage(o); };
  return table;
}

}  // namespace

const CommandTable<ServeOptions>& serve_table() {
  // Built on the first call, once even when several threads arrive together, and kept until the
  // program ends, so the reference stays valid.
  static const auto table = make_serve_table();
  return table;
}

const CommandTable<AccountOptions>& account_table(Kind kind) {
  // The first call builds all three tables, whichever kind it asks for. A kind that is neither
  // CreateAccount nor SetQuota gets the table of set-password.
  static const auto create = make_account_table(Kind::CreateAccount);
  static const auto password = make_account_table(Kind::SetPassword);
  static const auto quota = make_account_table(Kind::SetQuota);
  return kind == Kind::CreateAccount ? create : kind == Kind::SetQuota ? quota : password;
}

const CommandTable<MaintenanceOptions>& maintenance_table(Kind kind) {
  // Both are built on the first call. Any kind but Gc gets the table of check, so callers should
  // pass only these two kinds.
  static const auto gc = make_maintenance_table(Kind::Gc);
  static const auto check = make_maintenance_table(Kind::Check);
  return kind == Kind::Gc ? gc : check;
}

}  // namespace redar::cli
