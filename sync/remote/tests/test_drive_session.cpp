// Signing in, the session's end, an unreachable service, and the retry helper.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "drive_fixture.hpp"
#include "loopback_relay.hpp"

namespace redar::sync::remote::testing {
namespace {

using DriveSession = DriveTest;

TEST_F(DriveSession, SigningInGivesATokenTheDriveTakes) {
  DriveClient fresh(options());
  const auto new_token = fresh.login("  ANA@example.com ", "correct horse battery");
  EXPECT_FALSE(new_token.empty());
  EXPECT_NE(new_token, token);
  EXPECT_TRUE(std::holds_alternative<ChangePage>(fresh.changes(std::nullopt)));
}

// A wrong password and an unknown e-mail must give the same failure, so the type does not tell
// which addresses have accounts. Only an unreachable origin gives offline, even with the right
// password.
TEST_F(DriveSession, RefusedSignInsAreTyped) {
  struct Case {
    const char* what;
    const char* email;
    const char* password;
    bool reachable;
    Failure failure;
  };
  const Case cases[] = {
      {"wrong password", "ana@example.com", "wrong horse", true, Failure::unauthorized},
      {"unknown e-mail", "nobody@example.com", "correct horse battery", true, Failure::unauthorized},
      {"empty password", "ana@example.com", "", true, Failure::unauthorized},
      {"no service", "ana@example.com", "correct horse battery", false, Failure::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = options();
    if (!c.reachable) o.origin = "http://127.0.0.1:1";  // nothing listens there
    DriveClient fresh(o);
    auto error = expect_failure(c.failure, [&] { fresh.login(c.email, c.password); });
    // The empty password is left out because find("") matches at position 0 of every text, so the
    // check would fail whatever the message said.
    if (*c.password) {
      EXPECT_EQ(std::string(error.what()).find(c.password), std::string::npos) << error.what();
    }
  }
}

TEST_F(DriveSession, RepeatedFailuresAreThrottledWithTheWaitTheServiceAsks) {
  DriveClient fresh(options());
  // Three refusals use up the allowance, each still reported as unauthorized; the fourth attempt
  // is the throttled one.
  for (int i = 0; i < 3; ++i)
    expect_failure(Failure::unauthorized, [&] { fresh.login("ana@example.com", "wrong horse"); });
  // Even the right password is refused unchecked while the wait lasts.
  auto error = expect_failure(Failure::throttled, [&] { fresh.login("ana@example.com", "correct horse battery"); });
  ASSERT_TRUE(error.retry_after().has_value());
  EXPECT_GT(error.retry_after()->count(), 0);
  // The jitter of 0.5 must not shorten a wait the service named. The equality holds as long as
  // that wait is within the default ceiling of retry_delay.
  EXPECT_EQ(retry_delay(error, 1, 0.5), std::chrono::duration_cast<std::chrono::milliseconds>(*error.retry_after()));
  EXPECT_TRUE(is_transient(error.failure()));
}

TEST_F(DriveSession, AnEndedSessionIsUnauthorizedAndNoErrorTextHoldsTheToken) {
  // The made-up token ends with the real one, so a single search for `token` below finds either of
  // them in an error text.
  const std::string stale = "not-a-session-" + token;
  DriveClient stranger(options(), stale);
  // A read, a change and a long wait are tried in turn, so that each kind of request is seen to
  // report the refusal with the same type.
  auto errors = {
      expect_failure(Failure::unauthorized, [&] { stranger.changes(std::nullopt); }),
      expect_failure(Failure::unauthorized, [&] { stranger.create_folder(std::nullopt, Name::of("Docs")); }),
      expect_failure(Failure::unauthorized, [&] { stranger.wait(std::nullopt, std::chrono::seconds(1)); }),
  };
  auto o = options();
  o.origin = "http://127.0.0.1:1";
  // The token is valid here and only the origin is dead, which checks the message of a failed
  // connection rather than that of a refused request.
  DriveClient unreachable(o, token);
  auto offline = expect_failure(Failure::offline, [&] { unreachable.changes(std::nullopt); });
  for (const auto& e : errors) EXPECT_EQ(std::string(e.what()).find(token), std::string::npos) << e.what();
  EXPECT_EQ(std::string(offline.what()).find(token), std::string::npos) << offline.what();
}

// The relay stands between client and service and counts the connections it accepts, which makes
// the client's reuse of them visible.
TEST_F(DriveSession, RequestsOneAfterAnotherShareAConnectionAndAWaitTakesItsOwn) {
  redar::testing::LoopbackRelay relay(service.port());
  auto o = options();
  o.origin = "http://127.0.0.1:" + std::to_string(relay.port());
  DriveClient through_relay(o, token);
  auto folder = through_relay.create_folder(std::nullopt, Name::of("Docs"));
  for (int i = 0; i < 10; ++i) {
    // Each move needs the folder's current version, so its result replaces `folder` for the next
    // round. With the creation and ten rounds of move and changes, 21 requests go over one
    // connection.
    folder =
        through_relay.move(folder.item.uid, folder.item.version, std::nullopt, Name::of("Docs " + std::to_string(i)));
    through_relay.changes(std::nullopt);
  }
  EXPECT_EQ(relay.connections(), 1);
  // The wait runs in its own thread so that it can hold a connection while changes() is called on
  // the same client.
  std::thread waiter([&] { through_relay.wait(std::nullopt, std::chrono::seconds(1)); });
  through_relay.changes(std::nullopt);
  waiter.join();
  // The wait's connection, if it needed a second one, goes back to the pool for the next ones.
  const int after_wait = relay.connections();
  // The bound is two rather than exactly two because the threads may not overlap: if one call ends
  // before the other starts, a single connection serves both.
  EXPECT_LE(after_wait, 2);
  for (int i = 0; i < 4; ++i) through_relay.changes(std::nullopt);
  EXPECT_EQ(relay.connections(), after_wait);
}

TEST(DriveTls, TheGivenAuthorityIsTrustedAndAnUnknownCertificateIsOffline) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = fs::temp_directory_path() / ("redar-sync-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto key = dir / "key.pem", cert = dir / "cert.pem";
  // The certificate is self-signed, so it can serve as its own authority. The address is put in
  // subjectAltName because the client connects to an IP address, and -nodes leaves the key without
  // a passphrase to ask for.
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
      "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key.string() + " -out " + cert.string() + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  {
    // The inner block ends the service before remove_all deletes the certificate and key it was
    // started with.
    redar::testing::ServiceProcess service({"--tls-cert", cert.string(), "--tls-key", key.string()});
    ASSERT_EQ(service.command("create-account", {"--email", "ana@example.com"}, "correct horse battery\n"), 0);
    // rfind with position 0 tests only the start of the text, so this asks whether the origin
    // begins with https.
    ASSERT_EQ(service.origin().rfind("https://", 0), 0u);
    ClientOptions trusting;
    trusting.origin = service.origin();
    trusting.ca_file = cert.string();
    DriveClient client(trusting);
    client.login("ana@example.com", "correct horse battery");
    EXPECT_TRUE(std::holds_alternative<ChangePage>(client.changes(std::nullopt)));

    // With no ca_file set, this client does not know the test's certificate. The credentials are
    // right, so the failure comes from the connection and is offline, not unauthorized.
    ClientOptions system_authorities;
    system_authorities.origin = service.origin();
    DriveClient stranger(system_authorities);
    expect_failure(Failure::offline, [&] { stranger.login("ana@example.com", "correct horse battery"); });
  }
  fs::remove_all(dir);
}

// The service's Retry-After is kept as it says, jitter or not, but never past the ceiling.
TEST(DriveRetryDelay, TheServicesWaitIsKeptUpToTheCeiling) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    seconds asked;
    milliseconds ceiling;
    milliseconds expected;
  };
  // A wait of 120 s is cut to 30,000 ms under the lower ceiling but kept as 120,000 ms under the
  // higher one.
  const Case cases[] = {
      {seconds(1), milliseconds(30'000), milliseconds(1000)},
      {seconds(120), milliseconds(30'000), milliseconds(30'000)},
      {seconds(120), milliseconds(300'000), milliseconds(120'000)},
      {seconds(86'400), milliseconds(300'000), milliseconds(300'000)},
  };
  for (const auto& c : cases) {
    DriveError throttled(Failure::throttled, "busy", 503);
    throttled.set_retry_after(c.asked);
    // Attempt 3 would give 4000 ms by doubling alone; none of the expected values is that, so the
    // service's wait replaces the doubling.
    for (const double jitter : {0.0, 0.9})
      EXPECT_EQ(retry_delay(throttled, 3, jitter, c.ceiling), c.expected)
          << "asked " << c.asked.count() << " s, ceiling " << c.ceiling.count() << " ms, jitter " << jitter;
  }
}

TEST(DriveRetryDelay, DoublesUpToTheCeilingLessTheJitter) {
  using std::chrono::milliseconds;
  // No wait is set on this error, so retry_delay has to work from the attempt number.
  const DriveError offline(Failure::offline, "no answer");
  struct Case {
    int attempt;
    double jitter;
    milliseconds ceiling;
    milliseconds expected;
  };
  // The delay is 1000 ms doubled for each attempt after the first: attempt 4 gives 8000, and full
  // jitter takes a quarter off, leaving 6000. Attempt 20 would reach 524,288,000 and is cut to the
  // ceiling. Attempt 1000 must not overflow on the way there, and attempt 0 counts as the first.
  const Case cases[] = {
      {1, 0.0, milliseconds(300'000), milliseconds(1000)},
      {2, 0.0, milliseconds(300'000), milliseconds(2000)},
      {4, 0.0, milliseconds(300'000), milliseconds(8000)},
      {4, 1.0, milliseconds(300'000), milliseconds(6000)},  // a quarter less at most
      {20, 0.0, milliseconds(300'000), milliseconds(300'000)},
      {1000, 0.0, milliseconds(60'000), milliseconds(60'000)},
      {0, 0.0, milliseconds(300'000), milliseconds(1000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retry_delay(offline, c.attempt, c.jitter, c.ceiling), c.expected)
        << "attempt " << c.attempt << " jitter " << c.jitter;
  // Neither failure passes by itself: the same request would be refused again, so a retry loop has
  // to stop on them.
  EXPECT_FALSE(is_transient(Failure::precondition_failed));
  EXPECT_FALSE(is_transient(Failure::unauthorized));
}

}  // namespace
}  // namespace redar::sync::remote::testing
