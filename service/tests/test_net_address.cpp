// The written forms of addresses and origins that the settings and the proxies' headers give.
#include <gtest/gtest.h>

#include "net/address.hpp"

namespace redar::net {
namespace {

TEST(NetAddress, IpAddressesInThePeersForm) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"10.0.0.5", "10.0.0.5"},
      {"2001:db8:0:0::1", "2001:db8::1"},  // as a peer's address is written
      {"2001:DB8::A", "2001:db8::a"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"::1", "::1"},
      {"", std::nullopt},
      {"10.0.0", std::nullopt},
      {" 10.0.0.5", std::nullopt},  // the caller trims
      {"10.0.0.0/8", std::nullopt},
      {"[::1]", std::nullopt},
      {"proxy.internal", std::nullopt},
      {"10.0.0.256", std::nullopt},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(ip_address(text), written) << text;
}

TEST(NetAddress, OriginsAsBrowsersSendThem) {
  for (const char* good : {"http://localhost:5173", "https://drive.example.org", "redar://localhost", "app+x.1://h",
                           "http://[::1]:8080", "http://127.0.0.1:4000"})
    EXPECT_TRUE(valid_origin(good)) << good;
  for (const char* bad : {"", "*", "null", "http://", "://h", "Http://h", "1http://h", "http://x.test/", "http://a b",
                          "http://u@h", "http://h?x", "http://h#f", "http://h\x7f"})
    EXPECT_FALSE(valid_origin(bad)) << bad;
}

}  // namespace
}  // namespace redar::net
