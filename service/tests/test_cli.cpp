// The command line: what each command accepts and what it refuses.
#include <gtest/gtest.h>

#include "cli.hpp"
#include "service_process.hpp"

namespace redar::cli {
namespace {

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
  auto d = parse_line({"serve", "--data-dir", "/d"});
  EXPECT_EQ(d.serve.head_timeout, 20);
  EXPECT_EQ(d.serve.body_idle_timeout, 20);
  EXPECT_EQ(d.serve.body_min_rate, 500);
  EXPECT_EQ(d.serve.send_idle_timeout, 20);
  EXPECT_EQ(d.serve.send_min_rate, 500);
  EXPECT_EQ(d.serve.max_connections_per_address, 256);
  EXPECT_EQ(d.serve.max_connections, 0);  // from the open-file limit
  EXPECT_TRUE(d.serve.tls_cert.empty());

  auto c = parse_line({"serve", "--data-dir", "/d", "--body-idle-timeout", "5", "--body-min-rate", "0",
                       "--send-idle-timeout", "7", "--send-min-rate", "1000", "--max-connections-per-address", "8",
                       "--max-connections", "100", "--tls-cert", "/c.pem", "--tls-key", "/k.pem"});
  EXPECT_EQ(c.serve.body_idle_timeout, 5);
  EXPECT_EQ(c.serve.body_min_rate, 0);
  EXPECT_EQ(c.serve.send_idle_timeout, 7);
  EXPECT_EQ(c.serve.send_min_rate, 1000);
  EXPECT_EQ(c.serve.max_connections_per_address, 8);
  EXPECT_EQ(c.serve.max_connections, 100);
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
  EXPECT_EQ(parse_line({"create-account", "--data-dir", "/d", "--email", "a@b.c", "--quota", "10M"}).account.quota,
            10LL << 20);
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

TEST(Cli, MessagesComeOnOneLine) {
  EXPECT_EQ(one_line("connection failed: refused\n\tIs the server running?\n"),
            "connection failed: refused Is the server running?");
  EXPECT_EQ(one_line("a\r\n\r\nb  \n"), "a b");
  EXPECT_EQ(one_line("plain"), "plain");
}

// --version prints the project's version on one line and exits 0, like the packaged binary does.
TEST(Cli, Version) {
  EXPECT_EQ(parse_line({"--version"}).kind, Kind::Version);
  std::string out, err;
  EXPECT_EQ(testing::run_command({"--version"}, "", &out, &err), 0) << err;
  EXPECT_EQ(out, "redar-service " REDAR_PROJECT_VERSION "\n");
  EXPECT_EQ(err, "");
}

TEST(Cli, ByteCounts) {
  EXPECT_EQ(parse_bytes("0"), 0);
  EXPECT_EQ(parse_bytes("1536"), 1536);
  EXPECT_EQ(parse_bytes("2K"), 2048);
  EXPECT_EQ(parse_bytes("1T"), 1LL << 40);
  for (const char* bad : {"", "K", "1.5G", "12x", "99999999999999999999", "9000000T"})
    EXPECT_THROW(parse_bytes(bad), UsageError) << bad;
}

}  // namespace
}  // namespace redar::cli
