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

// S3's answers as radosgw and AWS write them: with and without the XML declaration and the
// namespace, indented or on one line, keys that need entities, character references or CDATA.
TEST(S3Xml, ReadsAnswersAsS3WritesThem) {
  const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string list =
      std::string(declaration) +
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
      "  <Name>redar</Name>\n"
      "  <Prefix>t/</Prefix>\n"
      "  <KeyCount>3</KeyCount>\n"
      "  <MaxKeys>2</MaxKeys>\n"
      "  <IsTruncated>true</IsTruncated>\n"
      "  <Contents>\n"
      "    <Key>t/a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;</Key>\n"
      "    <LastModified>2026-12-16T20:05:53.104Z</LastModified>\n"
      "    <ETag>&quot;9b2cf535f27731c974343645a3985328&quot;</ETag>\n"
      "    <Size>3</Size>\n"
      "    <Owner><ID>redar</ID><DisplayName>Redar</DisplayName></Owner>\n"
      "    <StorageClass>STANDARD</StorageClass>\n"
      "  </Contents>\n"
      "  <Contents><Key>t/&#233;&#xE9;&#x1F600;</Key><Size>10</Size></Contents>\n"
      "  <Contents><Key><![CDATA[t/<raw> & ]]]]><![CDATA[>]]></Key><Size>0</Size></Contents>\n"
      "  <Contents><Key>  t/ spaced  \t</Key><Size>1</Size></Contents>\n"
      "  <NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>\n"
      "</ListBucketResult>";
  auto answer = s3_xml::parse(list);
  EXPECT_EQ(answer.name, "ListBucketResult");
  EXPECT_EQ(answer.text_of("IsTruncated"), "true");
  EXPECT_EQ(answer.text_of("NextContinuationToken"), "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
  EXPECT_EQ(answer.text_of("Key"), "");  // only among the children, not deeper
  EXPECT_EQ(answer.text_of("Missing"), "");
  EXPECT_EQ(answer.child("Missing"), nullptr);
  const auto contents = answer.all("Contents");
  ASSERT_EQ(contents.size(), 4u);
  EXPECT_EQ(contents[0]->text_of("Key"), "t/a&b <c> \"d\" 'e'");
  EXPECT_EQ(contents[0]->text_of("ETag"), "\"9b2cf535f27731c974343645a3985328\"");
  EXPECT_EQ(contents[0]->text_of("LastModified"), "2026-12-16T20:05:53.104Z");
  EXPECT_EQ(contents[0]->child("Owner")->text_of("ID"), "redar");
  EXPECT_EQ(contents[1]->text_of("Key"), "t/\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(contents[1]->text_of("Size"), "10");
  EXPECT_EQ(contents[2]->text_of("Key"), "t/<raw> & ]]>");
  EXPECT_EQ(contents[3]->text_of("Key"), "  t/ spaced  \t");  // a key's own spaces are its own

  // A prefixed namespace, an empty element, line ends inside text (XML turns CR LF into LF).
  auto uploads = s3_xml::parse(
      "<s3:ListMultipartUploadsResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<s3:IsTruncated>false</s3:IsTruncated><s3:NextKeyMarker/>"
      "<s3:Upload><s3:Key>x\r\ny&#13;</s3:Key><s3:UploadId>2~abc</s3:UploadId></s3:Upload>"
      "</s3:ListMultipartUploadsResult>");
  EXPECT_EQ(uploads.name, "ListMultipartUploadsResult");
  ASSERT_NE(uploads.child("NextKeyMarker"), nullptr);
  EXPECT_EQ(uploads.text_of("NextKeyMarker"), "");
  ASSERT_EQ(uploads.all("Upload").size(), 1u);
  EXPECT_EQ(uploads.all("Upload")[0]->text_of("Key"), "x\ny\r");
  EXPECT_EQ(uploads.all("Upload")[0]->text_of("UploadId"), "2~abc");

  // An error document, and spaces ahead of an answer (sent to keep a slow request alive).
  auto error = s3_xml::parse(std::string(" \n  ") + declaration +
                             "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message>"
                             "<Key>a&amp;b</Key><RequestId>tx1</RequestId></Error>");
  EXPECT_EQ(error.name, "Error");
  EXPECT_EQ(error.text_of("Code"), "NoSuchKey");
  EXPECT_EQ(error.text_of("Message"), "The specified key does not exist.");
  EXPECT_EQ(error.text_of("Key"), "a&b");
  EXPECT_EQ(s3_xml::parse_if_xml("<Error><Code>SlowDown</Code></Error>")->text_of("Code"), "SlowDown");
}

// Anything but one whole document fails: nothing of it is returned.
TEST(S3Xml, RefusesWhatIsNotOneWholeDocument) {
  const std::string whole =
      "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>a</Key></Contents></ListBucketResult>";
  auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<a>";
    for (int i = 0; i < depth; ++i) xml += "</a>";
    return xml;
  };
  const std::string cases[] = {
      "",
      "   ",
      "<html><body>Bad Gateway</html>",
      whole.substr(0, whole.size() - 1),  // cut short, one byte or more
      whole.substr(0, whole.find("</Contents>")),
      whole.substr(0, whole.find("<Key>") + 6),
      whole + "<ListBucketResult/>",  // two roots
      whole + "trailing",
      "<A><Key>a & b</Key></A>",       // a bare ampersand
      "<A><Key>a &nbsp; b</Key></A>",  // an entity XML does not define
      "<A><Key>&#0;</Key></A>",        // a character XML does not allow
      "<A><Key>&#x110000;</Key></A>",
      "<A><Key>\xc3</Key></A>",  // not UTF-8
      "<A><Key></A></Key>",
      "<s3:A><s3:Key>x</s3:Key></s3:A>",  // a prefix no namespace is bound to
      "<!DOCTYPE A [<!ENTITY e \"x\">]><A><Key>&e;</Key></A>",
      "<!DOCTYPE A [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><A>&b;</A>",
      nested(33),  // deeper than any answer
  };
  for (const auto& xml : cases) {
    EXPECT_THROW(s3_xml::parse(xml), s3_xml::Malformed) << xml;
    EXPECT_FALSE(s3_xml::parse_if_xml(xml)) << xml;
  }
  EXPECT_EQ(s3_xml::parse(nested(32)).name, "a");
}

TEST(S3Xml, EscapesTextThatReadsBackTheSame) {
  EXPECT_EQ(s3_xml::escape("\"a\"<&>"), "&quot;a&quot;&lt;&amp;&gt;");
  for (const std::string text : {"plain", "\"9b2cf535\"", "a&b<c>d\"e'f", "&amp;", "]]>", "\xc3\xa9 x", "a\r\nb\rc"})
    EXPECT_EQ(s3_xml::parse("<ETag>" + s3_xml::escape(text) + "</ETag>").text, text);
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
