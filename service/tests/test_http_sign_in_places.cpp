// Sign-in throttles against clients at different addresses (127.0.0.2, ... stand in for other
// machines): a stranger's failures cannot keep the owner out at an address the owner has signed in
// from, while guessing from addresses new to the account stays slowed down.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

// The status of one sign-in sent from `source`.
int sign_in_from(const ServiceProcess& svc, const std::string& source, const std::string& password) {
  const auto body = nlohmann::json{{"email", "owner@x.test"}, {"password", password}}.dump();
  RawClient client(svc.port(), source.c_str());
  client.send(
      "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  return client.answer().status;
}

constexpr const char* kRight = "correct horse battery";

TEST(HttpSignInPlaces, AStrangersFailuresDoNotRefuseTheOwnerAtAFamiliarAddress) {
  ServiceProcess svc;
  svc.add_user("owner@x.test");  // signs in from 127.0.0.1
  for (const char* home : {"127.0.0.1", "127.0.0.5"}) ASSERT_EQ(sign_in_from(svc, home, kRight), 200) << home;

  // A stranger at one address keeps sending wrong passwords: after the first few, unchecked refusals.
  std::vector<int> stranger;
  for (int i = 0; i < 8; ++i) stranger.push_back(sign_in_from(svc, "127.0.0.2", "guess " + std::to_string(i)));
  EXPECT_EQ(stranger.back(), 429);
  EXPECT_LE(std::count(stranger.begin(), stranger.end(), 401), 4);

  // A place new to the account waits like the stranger (the price of not locking anyone out) ...
  EXPECT_EQ(sign_in_from(svc, "127.0.0.3", kRight), 429);
  // ... while the owner still signs in from both addresses signed in from before, again and again.
  for (int i = 0; i < 3; ++i)
    for (const char* home : {"127.0.0.1", "127.0.0.5"}) EXPECT_EQ(sign_in_from(svc, home, kRight), 200) << home;

  // Wrong passwords at a familiar address count against that address alone.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sign_in_from(svc, "127.0.0.5", "typo " + std::to_string(i)), 401);
  EXPECT_EQ(sign_in_from(svc, "127.0.0.5", kRight), 429);
  EXPECT_EQ(sign_in_from(svc, "127.0.0.1", kRight), 200);
}

TEST(HttpSignInPlaces, GuessingFromManyAddressesAtOneAccountIsStillSlowed) {
  ServiceProcess svc;
  svc.add_user("owner@x.test");
  // One wrong password from each of twelve addresses: each address alone is far below its own
  // limit, yet after the first few the account's count refuses them unchecked.
  std::vector<int> statuses;
  for (int i = 10; i < 22; ++i)
    statuses.push_back(sign_in_from(svc, "127.0.0." + std::to_string(i), "guess " + std::to_string(i)));
  EXPECT_LE(std::count(statuses.begin(), statuses.end(), 401), 4);
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), 429), 8);
  EXPECT_EQ(statuses.back(), 429);
  // The right password from yet another new address is refused too while the delay runs.
  EXPECT_EQ(sign_in_from(svc, "127.0.0.30", kRight), 429);
}

TEST(HttpSignInPlaces, AnAccountKeepsOnlyItsMostRecentAddresses) {
  ServiceProcess svc;
  svc.add_user("owner@x.test");  // 127.0.0.1 is the oldest address once the others follow
  // Seventeen more places, one after another: the account keeps the sixteen most recent.
  for (int i = 40; i < 57; ++i) ASSERT_EQ(sign_in_from(svc, "127.0.0." + std::to_string(i), kRight), 200);
  for (int i = 0; i < 6; ++i) sign_in_from(svc, "127.0.0.2", "guess " + std::to_string(i));
  EXPECT_EQ(sign_in_from(svc, "127.0.0.1", kRight), 429);   // forgotten: new again
  EXPECT_EQ(sign_in_from(svc, "127.0.0.56", kRight), 200);  // recent: still familiar
}

}  // namespace
}  // namespace redar::testing
