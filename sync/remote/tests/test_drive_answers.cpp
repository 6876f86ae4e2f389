// Refusals the reference service gives rarely or never on loopback (a proxy's 502 and 504, a 503
// without Retry-After, a full disk), read as a proxy or another build of the service would send them.
#include <gtest/gtest.h>

#include "answers.hpp"

namespace redar::sync::remote {
namespace {

// Feeds refusal() one made-up response per row and checks the failure, the status and the retry
// time it reads from it. The status alone doesn't decide: a 503 is offline without Retry-After but
// throttled with it, and a 400 depends on the code in the body. A body that isn't JSON must still
// give a typed error.
TEST(DriveAnswers, EveryStatusIsReadAsTheFailureTheExecutorActsOn) {
  struct Case {
    long status;
    const char* body;
    // Null leaves the header out of the response.
    const char* retry_after;
    Failure failure;
    int retry_seconds;  // -1: none
  };
  // A 429 stays throttled even when its Retry-After can't be read: "soon" gives no time, while
  // "12" gives 12 seconds. A full disk (507) is kept apart from the account's quota (413).
  const Case cases[] = {
      {502, "<html>Bad Gateway</html>", nullptr, Failure::offline, -1},
      {504, "", nullptr, Failure::offline, -1},
      {503, R"({"error":"no capacity now","code":"busy"})", nullptr, Failure::offline, -1},
      {503, R"({"error":"no capacity now","code":"busy"})", "1", Failure::throttled, 1},
      {429, R"({"error":"too many","code":"rate_limited"})", "12", Failure::throttled, 12},
      {429, R"({"error":"too many","code":"rate_limited"})", "soon", Failure::throttled, -1},
      {507, R"({"error":"disk full","code":"no_space"})", nullptr, Failure::other, -1},
      {409, R"({"error":"copy again","code":"conflict"})", nullptr, Failure::other, -1},
      {400, R"({"error":"bad","code":"bad_request"})", nullptr, Failure::other, -1},
      {400, R"({"error":"bad name","code":"invalid_name"})", nullptr, Failure::name_refused, -1},
      {413, R"({"error":"too large","code":"too_large"})", nullptr, Failure::quota, -1},
      {500, "not json", nullptr, Failure::other, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    HttpResponse response;
    response.status = c.status;
    response.body = c.body;
    if (c.retry_after) response.headers["retry-after"] = c.retry_after;
    const auto error = refusal(response, "doing something");
    EXPECT_EQ(static_cast<int>(error.failure()), static_cast<int>(c.failure)) << error.what();
    EXPECT_EQ(error.status(), c.status);
    // The status must also show in the message, so that a log line tells which answer it was.
    EXPECT_NE(std::string(error.what()).find(std::to_string(c.status)), std::string::npos);
    if (c.retry_seconds < 0) {
      EXPECT_FALSE(error.retry_after().has_value());
    } else {
      // This one is fatal because the next line dereferences the value.
      ASSERT_TRUE(error.retry_after().has_value());
      EXPECT_EQ(error.retry_after()->count(), c.retry_seconds);
    }
  }
}

TEST(DriveAnswers, AnItemRecordNotAsTheProtocolSaysIsRefused) {
  // Each record breaks one rule: a file without a size, version 0, no isDeleted, an unknown type,
  // an empty uid, a numeric parentId, and a negative version, which must not wrap into a large
  // unsigned one.
  const char* records[] = {
      R"({"uid":"u","parentId":null,"name":"a","type":"file","version":1,"contentHash":"ab","isDeleted":false})",
      R"({"uid":"u","parentId":null,"name":"a","type":"folder","version":0,"isDeleted":false})",
      R"({"uid":"u","parentId":null,"name":"a","type":"folder","version":1})",
      R"({"uid":"u","parentId":null,"name":"a","type":"link","version":1,"isDeleted":false})",
      R"({"uid":"","parentId":null,"name":"a","type":"folder","version":1,"isDeleted":false})",
      R"({"uid":"u","parentId":7,"name":"a","type":"folder","version":1,"isDeleted":false})",
      R"({"uid":"u","parentId":null,"name":"a","type":"folder","version":-1,"isDeleted":false})",
  };
  for (const char* text : records) {
    SCOPED_TRACE(text);
    try {
      // Only DriveError is caught below, so a raw JSON exception escaping item_of fails the test
      // too.
      item_of(nlohmann::json::parse(text));
      ADD_FAILURE() << "taken";
    } catch (const DriveError& e) {
      EXPECT_EQ(static_cast<int>(e.failure()), static_cast<int>(Failure::other));
    }
  }
  // The well-formed record shows what must be kept as sent: the spaces around the name stay, and a
  // trashed item is still read in full, with isDeleted turned into in_trash.
  const auto ok = item_of(nlohmann::json::parse(
      R"({"uid":"u","parentId":"p","name":" a ","type":"file","version":3,"contentHash":"ab","size":2,"isDeleted":true})"));
  EXPECT_EQ(ok.item.name, " a ");
  EXPECT_EQ(ok.item.parent, Uid("p"));
  EXPECT_EQ(ok.item.hash, "ab");
  EXPECT_EQ(ok.item.size, 2u);
  EXPECT_TRUE(ok.in_trash);
}

}  // namespace
}  // namespace redar::sync::remote
