// The S3 client on answers radosgw does not give on demand, sent by a loopback server that answers
// every request with the bytes a case sets: a document cut short, an error sent with 200, another
// document than the request's, an unreadable timestamp, a body cut short under its length, an
// error page that is not XML. Each fails the request with an S3Error that names it; none gives a
// partial page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "store/content/s3_client.hpp"

namespace redar::content {
namespace {

// Answers each request on its own connection with the answer set last, then closes it.
class CannedServer {
 public:
  CannedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next answers: `status` with `body`, its Content-Length `length` (the body's own size when
  // negative).
  void answer(int status, std::string body, long length = -1) {
    std::lock_guard lock(mutex_);
    reply_ = "HTTP/1.1 " + std::to_string(status) + " Canned\r\nContent-Type: application/xml\r\nContent-Length: " +
             std::to_string(length < 0 ? static_cast<long>(body.size()) : length) + "\r\nConnection: close\r\n\r\n" +
             body;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The request's head, and its body when it announces one (the client's bodies here are small).
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const auto n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {}
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string reply_;
  std::thread thread_;
};

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kListing = kDeclaration +
                             "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                             "<Name>b</Name><Prefix>p/</Prefix><IsTruncated>true</IsTruncated>"
                             "<Contents><Key>p/a&amp;b</Key><LastModified>2026-12-16T20:05:53.104Z</LastModified>"
                             "<Size>3</Size></Contents>"
                             "<Contents><Key>p/c</Key><LastModified>2026-12-16T20:05:54Z</LastModified>"
                             "<Size>4</Size></Contents>"
                             "<NextContinuationToken>next&lt;1&gt;</NextContinuationToken></ListBucketResult>";

class S3Answers : public ::testing::Test {
 protected:
  CannedServer server_;
  S3Client client_{S3Settings{server_.endpoint(), "id", "secret", "eu-1"}};
};

TEST_F(S3Answers, AWholeListingIsReadExactly) {
  server_.answer(200, kListing);
  const auto page = client_.list_objects("b", "p/", "", 2);
  ASSERT_EQ(page.objects.size(), 2u);
  EXPECT_EQ(page.objects[0].key, "p/a&b");
  EXPECT_EQ(page.objects[0].size, 3u);
  EXPECT_EQ(page.objects[0].modified,
            std::chrono::system_clock::from_time_t(1'797'451'553) + std::chrono::milliseconds(104));
  EXPECT_EQ(page.objects[1].key, "p/c");
  EXPECT_EQ(page.objects[1].modified, std::chrono::system_clock::from_time_t(1'797'451'554));
  EXPECT_EQ(page.next_token, "next<1>");
}

TEST_F(S3Answers, AnAnswerThatIsNotWholeFailsTheRequest) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    long length;  // the Content-Length sent; -1 for the body's size
    std::function<void(S3Client&)> request;
    long error_status;  // of the S3Error: 0 when no whole answer came
    std::string code;   // S3's error code in it
    std::string says;   // a piece of its message
  };
  auto list = [](S3Client& c) { c.list_objects("b", "p/", "", 2); };
  const auto cut = kListing.substr(0, kListing.find("<Size>4"));
  const Case cases[] = {
      {"a listing cut short", 200, cut, -1, list, 200, "", "not whole"},
      {"a listing without its last byte", 200, kListing.substr(0, kListing.size() - 1), -1, list, 200, "", "not whole"},
      {"an empty body", 200, "", -1, list, 200, "", "not whole"},
      {"a body shorter than its length", 200, cut, static_cast<long>(kListing.size()), list, 0, "", "S3 GET b"},
      {"an error sent with 200", 200, kDeclaration + "<Error><Code>InternalError</Code></Error>", -1, list, 200,
       "InternalError", "InternalError"},
      {"another document", 200, "<ListAllMyBucketsResult/>", -1, list, 200, "", "<ListAllMyBucketsResult>"},
      {"an unreadable time", 200,
       "<ListBucketResult><Contents><Key>k</Key><LastModified>16/12/2026</LastModified></Contents>"
       "</ListBucketResult>",
       -1, list, 200, "", "16/12/2026"},
      {"a time missing", 200, "<ListBucketResult><Contents><Key>k</Key><Size>1</Size></Contents></ListBucketResult>",
       -1, list, 200, "", "LastModified"},
      {"an error page that is not XML", 503, "<html><body>Service Unavailable</html>", -1, list, 503, "", "HTTP 503"},
      {"an error document", 503, "<Error><Code>SlowDown</Code><Message>Please &amp; slow down</Message></Error>", -1,
       list, 503, "SlowDown", "(Please & slow down)"},
      {"a new upload's answer cut short", 200,
       "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>2~ab", -1,
       [](S3Client& c) { c.create_multipart_upload("b", "k"); }, 200, "", "not whole"},
      {"uploads in flight cut short", 200,
       "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated><Upload><Key>k</Key>", -1,
       [](S3Client& c) { c.list_multipart_uploads("b", "", "", "", 10); }, 200, "", "not whole"},
      {"parts cut short", 200, "<ListPartsResult><IsTruncated>false</IsTruncated><Part><PartNumber>1", -1,
       [](S3Client& c) { c.list_parts("b", "k", "2~ab", 0, 10); }, 200, "", "not whole"},
      {"a completion that failed after its 200", 200,
       "  \n" + kDeclaration + "<Error><Code>InternalError</Code><Message>x</Message></Error>", -1,
       [](S3Client& c) { c.complete_multipart_upload("b", "k", "2~ab", {"\"e1\""}); }, 200, "InternalError",
       "InternalError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.answer(c.status, c.body, c.length);
    try {
      c.request(client_);
      ADD_FAILURE() << "no error";
    } catch (const S3Error& e) {
      EXPECT_EQ(e.status(), c.error_status) << e.what();
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace redar::content
