// Reading host bridge messages.
#include <gtest/gtest.h>

#include "redar/runtime/bridge.hpp"

namespace redar::rt {
namespace {

TEST(BridgeMessage, ReadsAWellFormedCall) {
  const auto call =
      parseBridgeCall(R"({"command":"opener:open","callback":7,"error":8,"payload":{"path":"https://ab"},"key":"k"})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->command, "opener:open");
  EXPECT_EQ(call->callback, 7u);
  EXPECT_EQ(call->error, 8u);
  EXPECT_EQ(call->payload["path"], "https://ab");
  EXPECT_EQ(call->key, "k");
  // The payload may be left out and then reads as null. An empty key is accepted at this stage:
  // parsing judges only the form, and the comparison with the app's key happens elsewhere.
  const auto bare = parseBridgeCall(R"({"command":"a:b","callback":1,"error":2,"key":""})");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->payload.is_null());
}

TEST(BridgeMessage, RefusesMalformedCalls) {
  // The message must be an object with a non-empty command, two ids that are whole numbers from
  // zero up, and a key that is a string. Values such as "1" and 1.5 are refused, not converted.
  const char* invalid[] = {
      "",
      "not json",
      "[1,2]",
      R"({"callback":1,"error":2,"key":"k"})",
      R"({"command":"","callback":1,"error":2,"key":"k"})",
      R"({"command":5,"callback":1,"error":2,"key":"k"})",
      R"({"command":"a:b","callback":-1,"error":2,"key":"k"})",
      R"({"command":"a:b","callback":"1","error":2,"key":"k"})",
      R"({"command":"a:b","callback":1.5,"error":2,"key":"k"})",
      R"({"command":"a:b","callback":1,"key":"k"})",
      R"({"command":"a:b","callback":1,"error":2})",
      R"({"command":"a:b","callback":1,"error":2,"key":null})",
  };
  for (const char* message : invalid) EXPECT_FALSE(parseBridgeCall(message).ok()) << message;
}

TEST(BridgeMessage, ReplyAddressesOneCallback) {
  // The reply is parsed before the comparison, so member order and the way the accented letter is
  // escaped do not matter.
  EXPECT_EQ(nlohmann::json::parse(bridgeReply(9, "t\u00e9xt")), (nlohmann::json{{"id", 9}, {"data", "t\u00e9xt"}}));
}

}  // namespace
}  // namespace redar::rt
