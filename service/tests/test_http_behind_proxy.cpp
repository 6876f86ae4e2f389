// A service behind a proxy: the client address for the sign-in throttles comes from the proxy's
// X-Forwarded-For only when the proxy is one the service was told to trust, and the download links
// name the origin clients reach (--public-origin).
#include <gtest/gtest.h>

#include <string>

#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

constexpr const char* kRight = "correct horse battery";

// One sign-in of owner@x.test sent from `source` with the given X-Forwarded-For lines.
int sign_in_via(const ServiceProcess& svc, const char* source, const std::string& forwarded,
                const std::string& password) {
  const auto body = nlohmann::json{{"email", "owner@x.test"}, {"password", password}}.dump();
  RawClient client(svc.port(), source);
  client.send("POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + forwarded +
              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  return client.answer().status;
}

std::string forwarded_for(const std::string& list) {
  return "X-Forwarded-For: " + list + "\r\n";
}

TEST(HttpBehindProxy, ATrustedProxysClientsAreThrottledApart) {
  ServiceProcess svc({"--trusted-proxy", "127.0.0.1"});
  svc.add_user("owner@x.test");
  // The owner signs in through the proxy from home; home becomes a familiar address.
  ASSERT_EQ(sign_in_via(svc, "127.0.0.1", forwarded_for("198.51.100.20"), kRight), 200);
  // A stranger through the same proxy guesses, putting made-up addresses first: only the address
  // the proxy appended counts, so the stranger is slowed down ...
  int last = 0;
  for (int i = 0; i < 8; ++i)
    last = sign_in_via(svc, "127.0.0.1", forwarded_for("10.9.9." + std::to_string(i) + ", 203.0.113.7"),
                       "guess " + std::to_string(i));
  EXPECT_EQ(last, 429);
  // ... while the owner at home is not, though both arrive from the proxy's own address.
  EXPECT_EQ(sign_in_via(svc, "127.0.0.1", forwarded_for("198.51.100.20"), kRight), 200);
  // Two header lines read as one list: the last entry of the last line is the proxy's.
  EXPECT_EQ(sign_in_via(svc, "127.0.0.1", forwarded_for("203.0.113.7") + forwarded_for("198.51.100.20"), kRight), 200);
}

TEST(HttpBehindProxy, AnUntrustedPeersForwardedForIsIgnored) {
  ServiceProcess svc({"--trusted-proxy", "127.0.0.1"});
  svc.add_user("owner@x.test");
  // A client that is no trusted proxy claims a new address each time: it is counted at its own.
  int last = 0;
  for (int i = 0; i < 24; ++i)
    last = sign_in_via(svc, "127.0.0.2", forwarded_for("192.0.2." + std::to_string(i)), "guess " + std::to_string(i));
  EXPECT_EQ(last, 429);
  // A trusted proxy whose header holds no address is one client: its own address.
  for (int i = 0; i < 24; ++i) last = sign_in_via(svc, "127.0.0.1", forwarded_for("unknown"), "x" + std::to_string(i));
  EXPECT_EQ(last, 429);
}

TEST(HttpBehindProxy, DownloadLinksNameThePublicOrigin) {
  ServiceProcess svc({"--public-origin", "https://drive.example.test"});
  auto token = svc.add_user("owner@x.test");
  auto c = svc.client();
  auto uid = body_of(upload(c, token, "a.txt", "hello"))["uid"].get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token))).at("downloadUrl").get<std::string>();
  const std::string origin = "https://drive.example.test";
  ASSERT_EQ(url.rfind(origin + "/api/download/" + uid + "?", 0), 0u) << url;
  // The link's path and query work at the service itself, as the proxy passes them on.
  auto r = c.Get(url.substr(origin.size()));
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
}

}  // namespace
}  // namespace redar::testing
