// The S3 store's pieces that need no server: the bucket setting, the settings from the environment,
// SigV4 query signing (against AWS's published example), the XML reading and the download name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "store/content/s3.hpp"
#include "store/content/s3_settings.hpp"
#include "store/content/s3_xml.hpp"
#include "store/content/sigv4.hpp"

namespace redar::content {
namespace {

TEST(S3Location, ParsesBucketAndPrefix) {
  struct Case {
    const char* text;
    const char* bucket;
    const char* prefix;
  };
  const Case cases[] = {
      {"s3://redar", "redar", ""},
      {"s3://redar/", "redar", ""},
      {"s3://my.bucket-1/content", "my.bucket-1", "content/"},
      {"s3://abc/a/b_c/D-1.x/", "abc", "a/b_c/D-1.x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto location = parse_s3_location(c.text);
    EXPECT_EQ(location.bucket, c.bucket);
    EXPECT_EQ(location.prefix, c.prefix);
  }
}

TEST(S3Location, RefusesBadSettings) {
  const char* cases[] = {
      "redar",
      "http://redar",
      "s3://",
      "s3://ab",
      "s3://Upper",
      "s3://-abc",
      "s3://abc-",
      "s3://a..b",
      "s3://a_b",
      "s3://abc//x",
      "s3://abc/../x",
      "s3://abc/./x",
      "s3://abc/a b",
      "s3://abc/a%2f",
      "s3://abc/x?y",
      "s3://abc/\xc3\xa9",
      "s3://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  };
  for (const char* text : cases) EXPECT_THROW(parse_s3_location(text), std::invalid_argument) << text;
}

// Sets environment variables for one test and puts the old values back after.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(S3Settings, ReadsTheEnvironmentAndNamesTheFirstMissing) {
  const char* names[] = {"AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION"};
  {
    ScopedEnv env;
    env.set("AWS_ENDPOINT_URL", "http://127.0.0.1:9000/");
    env.set("AWS_ACCESS_KEY_ID", "id");
    env.set("AWS_SECRET_ACCESS_KEY", "secret");
    env.set("AWS_REGION", "eu-1");
    auto settings = s3_settings_from_environment();
    EXPECT_EQ(settings.endpoint, "http://127.0.0.1:9000");
    EXPECT_EQ(settings.access_key_id, "id");
    EXPECT_EQ(settings.secret_access_key, "secret");
    EXPECT_EQ(settings.region, "eu-1");
  }
  for (std::size_t missing = 0; missing < 4; ++missing) {
    ScopedEnv env;
    for (std::size_t i = 0; i < 4; ++i) env.set(names[i], i == missing ? (missing % 2 ? "" : nullptr) : "http://x");
    try {
      s3_settings_from_environment();
      ADD_FAILURE() << "no error with " << names[missing] << " missing";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(names[missing]), std::string::npos) << e.what();
    }
  }
}

TEST(SigV4, CanonicalQuerySortsAndEncodes) {
  EXPECT_EQ(canonical_query({{"uploads", ""}}), "uploads=");
  EXPECT_EQ(canonical_query({{"uploadId", "a/b+c"}, {"partNumber", "2"}}), "partNumber=2&uploadId=a%2Fb%2Bc");
  EXPECT_EQ(canonical_query({{"prefix", "x y"}, {"list-type", "2"}, {"max-keys", "5"}}),
            "list-type=2&max-keys=5&prefix=x%20y");
  EXPECT_EQ(uri_encode("a/b c~_.-\xc3\xa9", true), "a/b%20c~_.-%C3%A9");
  EXPECT_EQ(uri_encode("a/b", false), "a%2Fb");
}

// AWS's worked example of a presigned GET (Signature Version 4, query string authentication).
TEST(SigV4, PresignMatchesThePublishedExample) {
  PresignRequest request;
  request.host = "examplebucket.s3.amazonaws.com";
  request.path = "/test.txt";
  request.access_key_id = "AKIAIOSFODNN7EXAMPLE";
  request.secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  request.region = "us-east-1";
  request.now = std::chrono::system_clock::from_time_t(1369353600);  // 2013-05-24T00:00:00Z
  request.expires = std::chrono::seconds(86400);
  EXPECT_EQ(presign_query(request),
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
            "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host&X-Amz-Signature="
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
  request.expires = std::chrono::seconds(0);
  EXPECT_THROW(presign_query(request), std::invalid_argument);
  request.expires = std::chrono::seconds(604801);
  EXPECT_THROW(presign_query(request), std::invalid_argument);
}

TEST(S3Xml, FindsElementsByExactNameAndDecodes) {
  const std::string xml =
      "<ListBucketResult><KeyCount>2</KeyCount><Contents><Key>a&amp;b</Key><Size>3</Size></Contents>"
      "<Contents><Key>&lt;c&gt;&#233;&#x41;</Key><Size>10</Size></Contents><NextContinuationToken/>"
      "<Owner><ID>x</ID></Owner></ListBucketResult>";
  auto contents = s3_xml::elements(xml, "Contents");
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(s3_xml::text(contents[0], "Key"), "a&b");
  EXPECT_EQ(s3_xml::text(contents[1], "Key"),
            "<c>\xc3\xa9"
            "A");
  EXPECT_EQ(s3_xml::text(contents[1], "Size"), "10");
  EXPECT_EQ(s3_xml::text(xml, "Key"), "a&b");  // not <KeyCount>
  EXPECT_EQ(s3_xml::text(xml, "NextContinuationToken"), "");
  EXPECT_EQ(s3_xml::elements(xml, "NextContinuationToken").size(), 1u);
  EXPECT_EQ(s3_xml::text(xml, "Missing"), "");
  EXPECT_EQ(s3_xml::escape("\"a\"<&>"), "&quot;a&quot;&lt;&amp;&gt;");
}

TEST(S3Download, DispositionKeepsTheNameAndCannotBreakTheHeader) {
  struct Case {
    const char* name;
    const char* disposition;
  };
  const Case cases[] = {
      {"report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
      {"a \"b\"\\c%.txt", "attachment; filename=\"a _b__c_.txt\"; filename*=UTF-8''a%20%22b%22%5Cc%25.txt"},
      {"\xc3\xa9t\xc3\xa9\r\n.txt", "attachment; filename=\"__t____.txt\"; filename*=UTF-8''%C3%A9t%C3%A9%0D%0A.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_disposition(c.name), c.disposition) << c.name;
}

}  // namespace
}  // namespace redar::content
