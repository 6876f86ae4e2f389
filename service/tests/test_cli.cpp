// The command line: what each command accepts and what it refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cli.hpp"
#include "service_process.hpp"

namespace redar::cli {
namespace {

// Lets a test write the arguments as a braced list. They begin with the command; the program's
// name is not among them.
Command parse_line(std::vector<std::string> args) {
  return parse(args);
}

TEST(Cli, ServeDefaultsAndFlags) {
  auto d = parse_line({"serve", "--data-dir", "/d"});
  EXPECT_EQ(d.kind, Kind::Serve);
  EXPECT_EQ(d.serve.data_dir, "/d");
  EXPECT_EQ(d.serve.host, "127.0.0.1");  // loopback only unless told otherwise
  EXPECT_EQ(d.serve.port, 47800);
  EXPECT_TRUE(d.serve.allowed_origins.empty());
  EXPECT_EQ(d.serve.listing_cache, 8 * 1024 * 1024);
  EXPECT_EQ(d.serve.io_threads, 0);  // from the CPUs

  auto c = parse_line({"serve", "--data-dir=/d", "--listen", "[::1]:0", "--allow-origin", "http://localhost:5173",
                       "--allow-origin=http://127.0.0.1:4000", "--max-upload", "3G", "--token-ttl", "60",
                       "--listing-cache", "0", "--io-threads", "3"});
  EXPECT_EQ(c.serve.host, "::1");
  EXPECT_EQ(c.serve.port, 0);
  EXPECT_EQ(c.serve.allowed_origins, (std::vector<std::string>{"http://localhost:5173", "http://127.0.0.1:4000"}));
  EXPECT_EQ(c.serve.max_upload, 3 * kGiB);
  EXPECT_EQ(c.serve.token_ttl, 60);
  EXPECT_EQ(c.serve.listing_cache, 0);
  EXPECT_EQ(c.serve.io_threads, 3);
}

TEST(Cli, ServeConnectionLimitsAndTls) {
  using std::chrono::seconds;
  auto d = parse_line({"serve", "--data-dir", "/d"});
  EXPECT_EQ(d.serve.limits.head_timeout, seconds(20));
  EXPECT_EQ(d.serve.limits.body_idle, seconds(20));
  EXPECT_EQ(d.serve.limits.body_min_rate, 500u);
  EXPECT_EQ(d.serve.limits.send_idle, seconds(20));
  EXPECT_EQ(d.serve.limits.send_min_rate, 500u);
  EXPECT_EQ(d.serve.limits.max_per_address, 256u);
  EXPECT_EQ(d.serve.limits.max_connections, 0u);  // from the open-file limit
  EXPECT_TRUE(d.serve.tls_cert.empty());
  // The command line's defaults are the HTTP layer's own: one value for each, in one place.
  const http::Limits layer;
  EXPECT_EQ(d.serve.limits.head_timeout, layer.head_timeout);
  EXPECT_EQ(d.serve.limits.max_per_address, layer.max_per_address);
  EXPECT_EQ(d.serve.limits.max_connections, layer.max_connections);

  auto c = parse_line({"serve", "--data-dir", "/d", "--body-idle-timeout", "5", "--body-min-rate", "0",
                       "--send-idle-timeout", "7", "--send-min-rate", "1000", "--max-connections-per-address", "8",
                       "--max-connections", "100", "--tls-cert", "/c.pem", "--tls-key", "/k.pem"});
  EXPECT_EQ(c.serve.limits.body_idle, seconds(5));
  EXPECT_EQ(c.serve.limits.body_min_rate, 0u);
  EXPECT_EQ(c.serve.limits.send_idle, seconds(7));
  EXPECT_EQ(c.serve.limits.send_min_rate, 1000u);
  EXPECT_EQ(c.serve.limits.max_per_address, 8u);
  EXPECT_EQ(c.serve.limits.max_connections, 100u);
  EXPECT_EQ(c.serve.tls_cert, "/c.pem");
  EXPECT_EQ(c.serve.tls_key, "/k.pem");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"serve", "--data-dir", "/d", "--tls-cert", "/c.pem"},  // a certificate without its key
           {"serve", "--data-dir", "/d", "--tls-key", "/k.pem"},
           {"serve", "--data-dir", "/d", "--body-idle-timeout", "0"},
           {"serve", "--data-dir", "/d", "--max-connections-per-address", "0"},
           {"serve", "--data-dir", "/d", "--send-min-rate", "-1"}})
    EXPECT_THROW(parse(args), UsageError) << args[3];
}

TEST(Cli, AccountCommands) {
  auto c = parse_line({"create-account", "--data-dir", "/d", "--email", "a@b.c"});
  EXPECT_EQ(c.kind, Kind::CreateAccount);
  EXPECT_EQ(c.account.email, "a@b.c");
  EXPECT_FALSE(c.account.quota);
  // 10M is 10 × 2^20 = 10485760 bytes.
  EXPECT_EQ(parse_line({"create-account", "--data-dir", "/d", "--email", "a@b.c", "--quota", "10M"}).account.quota,
            10LL << 20);
  // A quota of 0 is a value like any other and must not be confused with none given, which leaves
  // the optional empty as above.
  EXPECT_EQ(parse_line({"set-quota", "--data-dir", "/d", "--email", "a@b.c", "--quota", "0"}).account.quota, 0);
  EXPECT_EQ(parse_line({"set-password", "--data-dir", "/d", "--email", "a@b.c"}).kind, Kind::SetPassword);
}

// gc and check take the storage flags, remote ones without a data directory, and a grace in seconds.
TEST(Cli, MaintenanceCommands) {
  auto gc = parse_line({"gc", "--data-dir", "/d"});
  EXPECT_EQ(gc.kind, Kind::Gc);
  EXPECT_EQ(gc.maintenance.data_dir, "/d");
  EXPECT_EQ(gc.maintenance.grace_seconds, kDefaultGraceSeconds);
  auto check = parse_line(
      {"check", "--database", "postgresql://redar@127.0.0.1:5432/redar", "--content", "s3://bucket/p", "--grace", "0"});
  EXPECT_EQ(check.kind, Kind::Check);
  EXPECT_EQ(check.maintenance.database, "postgresql://redar@127.0.0.1:5432/redar");
  EXPECT_EQ(check.maintenance.content, "s3://bucket/p");
  EXPECT_EQ(check.maintenance.grace_seconds, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"gc"},                                           // no storage
           {"gc", "--content", "s3://bucket"},               // S3 content, SQLite where?
           {"gc", "--data-dir", "/d", "--grace", "-1"},      // no negative grace
           {"gc", "--data-dir", "/d", "--grace", "1h"},      // seconds only
           {"check", "--data-dir", "/d", "--email", "a@b"},  // not an option of check
           {"check", "--database", "postgresql://redar:pw@h/redar", "--content", "s3://b"}})  // no password
    EXPECT_THROW(parse(args), UsageError) << args.back();
}

TEST(Cli, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {"serve"},                                               // no data dir
      {"serve", "--data-dir"},                                 // flag without value
      {"serve", "--data-dir", "/d", "--listen", "127.0.0.1"},  // no port
      {"serve", "--data-dir", "/d", "--listen", "127.0.0.1:70000"},
      {"serve", "--data-dir", "/d", "--allow-origin", "http://x.test/"},  // a path is not an origin
      {"serve", "--data-dir", "/d", "--allow-origin", "*"},
      {"serve", "--data-dir", "/d", "--max-upload", "-1"},
      {"serve", "--data-dir", "/d", "--token-ttl", "0"},
      {"serve", "--data-dir", "/d", "--io-threads", "0"},
      {"serve", "--data-dir", "/d", "--password", "x"},  // unknown flag
      {"serve", "--data-dir", "/d", "stray"},
      {"create-account", "--data-dir", "/d"},                                        // no e-mail
      {"create-account", "--data-dir", "/d", "--email", "a@b", "--password", "pw"},  // never on the line
      {"set-quota", "--data-dir", "/d", "--email", "a@b"},                           // no quota
      {"set-password", "--data-dir", "/d", "--email", "a@b", "--quota", "1"},
      {"frobnicate"},
      {"--version", "serve"},
  };
  for (const auto& args : bad) EXPECT_THROW(parse(args), UsageError) << args.size() << " " << args.back();
}

TEST(Cli, DatabaseAndContentElsewhere) {
  auto remote = parse_line({"serve", "--database", "postgresql://redar@127.0.0.1:5432/redar", "--content",
                            "s3://bucket/prefix/", "--direct-downloads", "--link-key", "/etc/redar/link.key"});
  EXPECT_EQ(remote.serve.database, "postgresql://redar@127.0.0.1:5432/redar");
  EXPECT_EQ(remote.serve.content, "s3://bucket/prefix/");
  EXPECT_TRUE(remote.serve.data_dir.empty());  // nothing of its own: no data directory needed
  EXPECT_TRUE(remote.serve.direct_downloads);
  EXPECT_EQ(remote.serve.link_key, "/etc/redar/link.key");
  EXPECT_TRUE(parse_line({"serve", "--data-dir", "/d"}).serve.link_key.empty());  // link.key in the data directory
  EXPECT_FALSE(parse_line({"serve", "--data-dir", "/d", "--content", "s3://b"}).serve.direct_downloads);
  EXPECT_EQ(parse_line({"set-quota", "--database", "postgresql://u@h/db", "--content", "s3://bucket", "--email", "a@b",
                        "--quota", "1"})
                .account.database,
            "postgresql://u@h/db");

  const std::vector<std::vector<std::string>> bad = {
      // A password on the command line, in the authority or in the query.
      {"serve", "--database", "postgresql://redar:secret@127.0.0.1/redar", "--content", "s3://bucket"},
      {"serve", "--database", "postgresql://redar@127.0.0.1/redar?password=secret", "--content", "s3://bucket"},
      {"serve", "--database", "postgresql://redar@127.0.0.1/redar?sslmode=disable&password=secret", "--content",
       "s3://bucket"},
      {"create-account", "--database", "postgresql://redar:secret@h/db", "--content", "s3://bucket", "--email", "a@b"},
      // The data directory may be left out only when both are elsewhere.
      {"serve", "--database", "postgresql://redar@127.0.0.1/redar"},
      {"serve", "--content", "s3://bucket"},
      {"set-password", "--content", "s3://bucket", "--email", "a@b"},
      // Without a data directory, the key that signs download links must be named.
      {"serve", "--database", "postgresql://redar@127.0.0.1/redar", "--content", "s3://bucket"},
      // Neither a PostgreSQL URL nor an S3 location.
      {"serve", "--database", "mysql://redar@h/db", "--content", "s3://bucket"},
      {"serve", "--data-dir", "/d", "--content", "/var/lib/redar"},
      // Direct downloads need S3 content.
      {"serve", "--data-dir", "/d", "--direct-downloads"},
      {"serve", "--data-dir", "/d", "--database", "postgresql://redar@h/db", "--direct-downloads"},
  };
  for (const auto& args : bad) {
    try {
      parse(args);
      ADD_FAILURE() << args[2] << " " << args.back() << ": accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

// Behind a proxy: the origin the links name, and the proxies whose X-Forwarded-For counts.
TEST(Cli, ServeBehindAProxy) {
  auto c = parse_line({"serve", "--data-dir", "/d", "--public-origin", "https://drive.example.org", "--trusted-proxy",
                       "10.0.0.5", "--trusted-proxy", "2001:db8:0:0::1"});
  EXPECT_EQ(c.serve.public_origin, "https://drive.example.org");
  EXPECT_EQ(c.serve.trusted_proxies, (std::vector<std::string>{"10.0.0.5", "2001:db8::1"}));  // as peers are written
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"serve", "--data-dir", "/d", "--public-origin", "https://drive.example.org/files"},  // a path
           {"serve", "--data-dir", "/d", "--public-origin", "ftp://drive.example.org"},
           {"serve", "--data-dir", "/d", "--trusted-proxy", "proxy.internal"},  // names are not addresses
           {"serve", "--data-dir", "/d", "--trusted-proxy", "10.0.0.0/8"}})
    EXPECT_THROW(parse(args), UsageError) << args.back();
}

// --version prints the project's version on one line and exits 0, like the packaged binary does.
TEST(Cli, Version) {
  EXPECT_EQ(parse_line({"--version"}).kind, Kind::Version);
  std::string out, err;
  // parse() only names the command, so the printed text and the exit status are checked on the
  // real executable.
  EXPECT_EQ(testing::run_command({"--version"}, "", &out, &err), 0) << err;
  // The version macro is a string literal that the compiler joins with its neighbours, so the
  // whole output is compared, newline included.
  EXPECT_EQ(out, "redar-service " REDAR_PROJECT_VERSION "\n");
  EXPECT_EQ(err, "");
}

TEST(Cli, ByteCounts) {
  EXPECT_EQ(parse_bytes("0"), 0);
  EXPECT_EQ(parse_bytes("1536"), 1536);
  EXPECT_EQ(parse_bytes("2K"), 2048);
  EXPECT_EQ(parse_bytes("1T"), 1LL << 40);
  // The last two rows overflow in different places. Twenty nines do not fit in 64 bits as typed;
  // 9000000 does, but times 2^40 it is about 9.9e18, above the signed limit of about 9.2e18, so
  // the multiplication needs a check too.
  for (const char* bad : {"", "K", "1.5G", "12x", "99999999999999999999", "9000000T"})
    EXPECT_THROW(parse_bytes(bad), UsageError) << bad;
}

// A value out of its range or form is refused with a message that names the flag and what it takes.
TEST(Cli, RefusalsNameTheFlagAndWhatItTakes) {
  struct Case {
    std::vector<std::string> args;  // after serve --data-dir /d
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--head-timeout", "0"}, "--head-timeout needs a whole number from 1 to 600"},
      {{"--threads", "2000"}, "--threads needs a whole number from 1 to 1024"},
      {{"--max-connections-per-address", "many"}, "--max-connections-per-address needs a whole number from 1 to"},
      {{"--sign-in-wait", "1.5"}, "--sign-in-wait needs a whole number from 1 to 60000"},
      {{"--listen", "127.0.0.1:http"}, "--listen port needs a whole number from 0 to 65535"},
      {{"--max-upload", "2GB"}, "--max-upload needs a byte count"},
      {{"--listing-cache", "-1"}, "--listing-cache needs a byte count"},
      {{"--log-level", "verbose"}, "--log-level needs error, warn, info or debug"},
      {{"--threads", "4", "--threads", "8"}, "--threads given more than once"},
      {{"--direct-downloads=yes"}, "--direct-downloads takes no value"},
      {{"--access-log="}, "--access-log needs a value"},
      {{"--tls-cert", "/c.pem"}, "--tls-cert and --tls-key go together"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"serve", "--data-dir", "/d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    try {
      parse(args);
      ADD_FAILURE() << c.args[0] << ": accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  try {
    parse({"set-quota", "--data-dir", "/d", "--email", "a@b", "--quota", "lots"});
    ADD_FAILURE() << "--quota lots: accepted";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("--quota needs a byte count"), std::string::npos) << e.what();
  }
}

TEST(Cli, LogLevelAndAccessLog) {
  auto d = parse_line({"serve", "--data-dir", "/d"});
  EXPECT_EQ(d.serve.log_level, log::Level::Info);
  EXPECT_EQ(d.serve.access_log, "");  // no access log
  for (const auto& [name, level] : std::vector<std::pair<std::string, log::Level>>{{"error", log::Level::Error},
                                                                                   {"warn", log::Level::Warn},
                                                                                   {"info", log::Level::Info},
                                                                                   {"debug", log::Level::Debug}})
    EXPECT_EQ(parse_line({"serve", "--data-dir", "/d", "--log-level", name}).serve.log_level, level) << name;
  EXPECT_EQ(parse_line({"serve", "--data-dir", "/d", "--access-log", "-"}).serve.access_log, "-");
  EXPECT_EQ(parse_line({"serve", "--data-dir", "/d", "--access-log=/var/log/redar/access.log"}).serve.access_log,
            "/var/log/redar/access.log");
}

TEST(Cli, ByteCountsWrittenBack) {
  for (std::int64_t n : std::vector<std::int64_t>{0, 1, 1536, 1024, 3LL << 20, 2 * kGiB, 5LL << 40, (1LL << 40) + 1024})
    EXPECT_EQ(parse_bytes(format_bytes(n)), n) << n;
  EXPECT_EQ(format_bytes(2 * kGiB), "2G");
  EXPECT_EQ(format_bytes(8 << 20), "8M");
  EXPECT_EQ(format_bytes(1536), "1536");
}

std::string synopsis(const OptionDoc& doc) {
  return doc.value.empty() ? doc.flag : doc.flag + " " + doc.value;
}

// The usage text is made from the table: every flag of every command, with its default.
TEST(Cli, UsageNamesEveryFlagAndDefault) {
  // Its lines wrap: read it as one run of words.
  std::string text;
  for (char c : usage())
    if (!(std::isspace(static_cast<unsigned char>(c)) && !text.empty() && text.back() == ' '))
      text += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
  for (const auto& word : command_words()) {
    EXPECT_NE(text.find("redar-service " + word + " STORAGE"), std::string::npos) << word;
    for (const auto& doc : options_of(word)) {
      EXPECT_NE(text.find(synopsis(doc)), std::string::npos) << word << " " << doc.flag;
      if (!doc.default_text.empty() && doc.default_text != "required") {
        EXPECT_NE(text.find("default " + doc.default_text), std::string::npos) << word << " " << doc.flag;
      }
      if (!doc.range.empty()) {
        EXPECT_NE(text.find(doc.range), std::string::npos) << word << " " << doc.flag;
      }
    }
  }
}

// The README's table of options, one row per flag (and per command where the default differs):
// `--flag VALUE` | commands ("all" or a list) | default ("—" for none) | what it does.
struct ReadmeOption {
  std::string synopsis;
  std::string default_text;
};

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      const auto begin = cell.find_first_not_of(' ');
      const auto end = cell.find_last_not_of(' ');
      cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// (command, flag) -> the row; a pair written twice fails the test.
std::map<std::pair<std::string, std::string>, ReadmeOption> readme_options() {
  std::ifstream in(REDAR_README);
  EXPECT_TRUE(in) << REDAR_README;
  std::string line;
  while (std::getline(in, line) && line != "| Option | Commands | Default | What it does |") {}
  EXPECT_TRUE(in) << "no table of options in the README";
  std::getline(in, line);  // |---|---|
  std::map<std::pair<std::string, std::string>, ReadmeOption> out;
  while (std::getline(in, line) && line.rfind("|", 0) == 0) {
    const auto cells = cells_of(line);
    if (cells.size() != 4 || cells[0].size() < 3 || cells[0].front() != '`' || cells[0].back() != '`') {
      ADD_FAILURE() << "not a row of the options table: " << line;
      continue;
    }
    const auto synopsis = cells[0].substr(1, cells[0].size() - 2);
    const auto flag = synopsis.substr(0, synopsis.find(' '));
    std::vector<std::string> commands;
    if (cells[1] == "all") {
      commands = command_words();
    } else {
      std::stringstream list(cells[1]);
      for (std::string word; std::getline(list, word, ',');)
        commands.push_back(word.substr(word.find_first_not_of(' ')));
    }
    for (const auto& word : commands) {
      const bool fresh =
          out.emplace(std::pair{word, flag}, ReadmeOption{synopsis, cells[2] == "—" ? "" : cells[2]}).second;
      EXPECT_TRUE(fresh) << word << " " << flag << ": twice in the README";
    }
  }
  return out;
}

// The README documents exactly the flags the table defines, with their values and defaults.
TEST(Cli, ReadmeTableMatchesTheOptionsTable) {
  auto readme = readme_options();
  ASSERT_FALSE(readme.empty());
  for (const auto& word : command_words()) {
    for (const auto& doc : options_of(word)) {
      const auto it = readme.find({word, doc.flag});
      if (it == readme.end()) {
        ADD_FAILURE() << word << " " << doc.flag << ": not in the README's table";
        continue;
      }
      EXPECT_EQ(it->second.synopsis, synopsis(doc)) << word;
      EXPECT_EQ(it->second.default_text, doc.default_text) << word << " " << doc.flag;
      readme.erase(it);
    }
  }
  for (const auto& [key, row] : readme) ADD_FAILURE() << key.first << " " << key.second << ": no such option";
}

// The package's settings file explains the options of serve in its notes: each one it names is one
// the service takes, and it names every one but --listen (its own setting, REDAR_LISTEN).
TEST(Cli, SettingsFileNamesTheServeOptions) {
  std::ifstream in(REDAR_SERVICE_ENV);
  ASSERT_TRUE(in) << REDAR_SERVICE_ENV;
  std::set<std::string> named;
  for (std::string line; std::getline(in, line);)
    for (auto at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
      auto end = at + 2;
      while (end < line.size() && ((line[end] >= 'a' && line[end] <= 'z') || line[end] == '-')) ++end;
      if (end > at + 2) named.insert(line.substr(at, end - at));
    }
  std::set<std::string> known{"--help"};
  for (const auto& word : command_words())
    for (const auto& doc : options_of(word)) known.insert(doc.flag);
  for (const auto& flag : named)
    EXPECT_TRUE(known.count(flag)) << flag << ": named by service.env, taken by no command";
  for (const auto& doc : options_of("serve")) {
    if (doc.flag == "--listen") continue;
    EXPECT_TRUE(named.count(doc.flag)) << doc.flag << ": not in service.env";
  }
}

}  // namespace
}  // namespace redar::cli
