// HTTPS: the service with a certificate made here by a test CA (the openssl command), talked to
// with curl and with OpenSSL's own client: sign-in, a listing and a download with links on the
// https origin; TLS 1.1 refused; SIGHUP loads a new certificate for new connections while an open
// one keeps working, and a reload that fails keeps the old one. Without TLS, SIGHUP changes nothing.
// A share link's cookie is Secure over HTTPS.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <thread>

#include "raw_client.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a command line made only of this test's own paths and values; returns its output.
std::string shell(const std::string& command) {
  std::string out;
  // Only standard output comes back, and pclose's exit status is dropped, so a failed command
  // shows up as empty or short text that the calling test has to catch with its own checks.
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// A test CA and two server certificates for 127.0.0.1 signed by it.
struct Certificates {
  fs::path dir;
  Certificates() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/redar-tls-XXXXXX";
    dir = ::mkdtemp(pattern);
    const auto d = dir.string();
    // With -nodes the private keys are written unencrypted, so nothing stops to ask for a
    // passphrase.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    shell("openssl req -x509 " + key + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2 -subj /CN=RedarTestCA");
    // Clients match an IP address against the subjectAltName, not the CN. The temporary stream
    // closes at the end of this statement, so the text is on disk before openssl reads it below.
    std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    for (const std::string name : {"one", "two"}) {
      shell("openssl req " + key + " -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
            ".csr -subj /CN=127.0.0.1");
      // Signing needs the request from the step above and the CA pair made before the loop.
      // -CAcreateserial creates the CA's serial file if there is none yet.
      shell("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/" + name + ".pem");
    }
  }
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  ~Certificates() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Makes `name` the certificate the service is told to use.
  void serve(const std::string& name) const {
    // The service is always pointed at the same two paths, so changing certificates means
    // overwriting both files. A running service should be signalled only after this returns, when
    // certificate and key belong together again.
    fs::copy_file(dir / (name + ".pem"), dir / "served.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / (name + ".key"), dir / "served.key", fs::copy_options::overwrite_existing);
  }
  // The named files exist only after serve() has run, so call that before starting a service with
  // these flags.
  std::vector<std::string> flags() const {
    return {"--tls-cert", (dir / "served.pem").string(), "--tls-key", (dir / "served.key").string()};
  }
};

// SHA-256 over the certificate's DER form, as 32 raw bytes rather than hex. A null certificate or
// a failed digest gives an empty string.
std::string fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
  return std::string(reinterpret_cast<char*>(md), n);
}

// Hashes the first certificate in the file. Because the digest covers the DER form and not the PEM
// text, it can be compared directly with TlsClient::peer(). An unreadable file yields an empty
// string.
std::string file_fingerprint(const fs::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  auto out = fingerprint(cert);
  X509_free(cert);
  return out;
}

// OpenSSL's client on one kept-alive connection, checking the service against the test CA.
class TlsClient {
 public:
  // Connects and finishes the handshake here. A max_version of 0 keeps the library's default
  // versions; any other value makes the client offer TLS 1.0 up to that version.
  TlsClient(int port, const fs::path& ca, int max_version = 0) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (max_version) {
      // Let the client itself offer old versions, so that only the service can refuse them.
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx_, max_version);
    }
    SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
    // With peer verification on, SSL_connect fails for a certificate the test CA did not sign, so
    // connected() vouches for the certificate as well as for the protocol version.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Leaves ssl_ null and connected_ false, which the destructor and request() both allow for.
    if (::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, sock_);
    // Must come before SSL_connect, since the name is checked during the handshake.
    SSL_set1_host(ssl_, "127.0.0.1");
    connected_ = SSL_connect(ssl_) == 1;
    // A refused handshake is an expected result in these tests. Its entries would otherwise stay
    // in this thread's error queue and could confuse later OpenSSL calls on another connection.
    ERR_clear_error();
  }
  ~TlsClient() {
    // SSL_set_fd does not hand over ownership of the socket, so it is closed separately. ssl_ is
    // still null if the TCP connect failed.
    if (ssl_) SSL_free(ssl_);
    if (sock_ >= 0) ::close(sock_);
    SSL_CTX_free(ctx_);
  }
  bool connected() const { return connected_; }
  std::string peer() const {
    // The get1 form returns a reference of our own, which has to be freed after hashing.
    X509* cert = SSL_get1_peer_certificate(ssl_);
    auto out = fingerprint(cert);
    X509_free(cert);
    return out;
  }
  // Sends a request and reads one answer (head and Content-Length body): its status, or 0.
  int request(const std::string& text) {
    if (!connected_ || SSL_write(ssl_, text.data(), static_cast<int>(text.size())) <= 0) return 0;
    std::string in;
    char buf[16384];
    std::size_t end;
    // The head may arrive over several reads, so the whole buffer is searched again after each
    // one. Bytes of the body that came along stay in `in` and count towards the length below.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return 0;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const auto at = in.find("Content-Length: ");
    // The 16 skips "Content-Length: " itself. Without that header, matched in exactly this case,
    // the body counts as empty.
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
    // The 4 is the blank line's "\r\n\r\n": with end at 120 and a length of 30, reading goes on
    // until 154 bytes are in. Taking the whole body off the connection lets the next request()
    // start at a status line.
    while (in.size() < end + 4 + length) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return 0;
      in.append(buf, static_cast<std::size_t>(n));
    }
    // "HTTP/1.1 " is 9 characters, so atoi starts at the status code and stops at the space after
    // it.
    return std::atoi(in.c_str() + 9);
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int sock_ = -1;
  bool connected_ = false;
};

class HttpTls : public ::testing::Test {
 protected:
  HttpTls() {
    // The service is started with these paths on its command line, so the files have to be in
    // place first.
    certs_.serve("one");
    svc_ = std::make_unique<ServiceProcess>(certs_.flags());
    run_command({"create-account", "--data-dir", svc_->dir().string(), "--email", "a@x.test"},
                "correct horse battery\n");
    auto login = curl(
        "-X POST -H 'Content-Type: application/json' --data '{\"email\":\"a@x.test\",\"password\":"
        "\"correct horse battery\"}' " +
        svc_->origin() + "/api/auth/login");
    // Parsing with exceptions off turns bad JSON into a discarded value. An object without a token
    // leaves token_ empty, which the sign-in test asserts against.
    token_ = nlohmann::json::parse(login, nullptr, false).value("token", "");
  }
  // The arguments pass through a shell, so callers quote whatever it would interpret. The result
  // is the response body alone.
  std::string curl(const std::string& args) const {
    return shell("curl -s --cacert " + (certs_.dir / "ca.pem").string() + " " + args);
  }
  // No Connection header is sent, so HTTP/1.1 keeps the connection open and one TlsClient can send
  // this repeatedly.
  std::string listing_request() const {
    return "GET /api/redar/files HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ + "\r\n\r\n";
  }

  // Declared before svc_ so that it is destroyed after it: the certificate directory outlives the
  // service using it.
  Certificates certs_;
  std::unique_ptr<ServiceProcess> svc_;
  std::string token_;
};

TEST_F(HttpTls, SignInListingAndDownloadOverHttps) {
  ASSERT_EQ(svc_->origin().rfind("https://127.0.0.1:", 0), 0u);
  ASSERT_FALSE(token_.empty());
  const auto auth = "-H 'Authorization: Bearer " + token_ + "' ";
  // TLS records carry at most 16384 bytes of plaintext, so 50000 bytes need at least four of them
  // and the comparison below covers joining them.
  const auto content = random_bytes(50000, 3);
  std::ofstream(certs_.dir / "up.bin", std::ios::binary) << content;
  auto item = nlohmann::json::parse(
      curl(auth + "-F file=@" + (certs_.dir / "up.bin").string() + " " + svc_->origin() + "/api/redar/files"), nullptr,
      false);
  ASSERT_TRUE(item.contains("uid")) << item.dump();
  auto listing = nlohmann::json::parse(curl(auth + svc_->origin() + "/api/redar/files"), nullptr, false);
  EXPECT_EQ(names_of(listing), std::vector<std::string>{"up.bin"});

  auto shown = nlohmann::json::parse(curl(auth + svc_->origin() + "/api/redar/files/" + item["uid"].get<std::string>()),
                                     nullptr, false);
  const auto url = shown.value("downloadUrl", "");
  EXPECT_EQ(url.rfind(svc_->origin() + "/api/download/", 0), 0u) << url;  // a link on the https origin
  // The link's query contains an &, which the shell would take as a command separator without the
  // single quotes.
  EXPECT_EQ(curl("'" + url + "'"), content);
  // Plain HTTP on the TLS port gets no answer.
  EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(svc_->port()) +
                  "/api/redar/files"),
            "000");
}

// A share link's address is on the https origin, and the cookie its password gives is Secure.
TEST_F(HttpTls, AShareLinksCookieIsSecureOverHttps) {
  ASSERT_FALSE(token_.empty());
  const auto auth = "-H 'Authorization: Bearer " + token_ + "' ";
  std::ofstream(certs_.dir / "s.txt") << "shared";
  auto item = nlohmann::json::parse(
      curl(auth + "-F file=@" + (certs_.dir / "s.txt").string() + " " + svc_->origin() + "/api/redar/files"), nullptr,
      false);
  ASSERT_TRUE(item.contains("uid")) << item.dump();
  auto link =
      nlohmann::json::parse(curl(auth + "-H 'Content-Type: application/json' --data '{\"password\":\"chiave-1\"}' " +
                                 svc_->origin() + "/api/redar/files/" + item["uid"].get<std::string>() + "/shares"),
                            nullptr, false);
  const auto url = link.value("url", "");
  ASSERT_EQ(url.rfind(svc_->origin() + "/s/", 0), 0u) << link.dump();
  const auto head = curl("-i --data password=chiave-1 '" + url + "'");
  const auto set = head.find("Set-Cookie: redar_share=");
  ASSERT_NE(set, std::string::npos) << head;
  const auto cookie = head.substr(set, head.find('\r', set) - set);
  EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Path=" + url.substr(svc_->origin().size())), std::string::npos) << cookie;
}

TEST_F(HttpTls, TlsOlderThan12IsRefused) {
  // A false connected() could also mean an unreachable service or a rejected certificate. The
  // second client, equal but for its top version, rules those out.
  TlsClient old(svc_->port(), certs_.dir / "ca.pem", TLS1_1_VERSION);
  EXPECT_FALSE(old.connected());
  TlsClient current(svc_->port(), certs_.dir / "ca.pem", TLS1_2_VERSION);  // the same client, one version up
  ASSERT_TRUE(current.connected());
  EXPECT_EQ(current.request(listing_request()), 200);
}

TEST_F(HttpTls, SighupLoadsANewCertificateForNewConnectionsOnly) {
  TlsClient before(svc_->port(), certs_.dir / "ca.pem");
  ASSERT_TRUE(before.connected());
  EXPECT_EQ(before.peer(), file_fingerprint(certs_.dir / "one.pem"));
  EXPECT_EQ(before.request(listing_request()), 200);

  certs_.serve("two");
  ::kill(svc_->pid(), SIGHUP);
  // The signal is handled asynchronously and nothing reports completion, so the reload gets a
  // moment before the next handshake.
  std::this_thread::sleep_for(300ms);
  TlsClient after(svc_->port(), certs_.dir / "ca.pem");
  ASSERT_TRUE(after.connected());
  EXPECT_EQ(after.peer(), file_fingerprint(certs_.dir / "two.pem"));
  EXPECT_EQ(after.request(listing_request()), 200);
  // The connection opened before goes on with its certificate.
  EXPECT_EQ(before.request(listing_request()), 200);

  // A reload that fails keeps the certificate in use.
  std::ofstream(certs_.dir / "served.pem") << "not a certificate\n";
  ::kill(svc_->pid(), SIGHUP);
  std::this_thread::sleep_for(300ms);
  TlsClient later(svc_->port(), certs_.dir / "ca.pem");
  ASSERT_TRUE(later.connected());
  // served.pem now holds junk, so certificate two can only come from what the service had already
  // loaded.
  EXPECT_EQ(later.peer(), file_fingerprint(certs_.dir / "two.pem"));
  EXPECT_EQ(later.request(listing_request()), 200);
}

TEST(HttpTlsStart, AnUnusableCertificateStopsTheStartNamingTheFile) {
  Certificates certs;
  certs.serve("one");
  const auto bogus = certs.dir / "bogus.pem";
  // The PEM markers are right but the body does not decode, so this case fails on content and not
  // on a missing file.
  std::ofstream(bogus) << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  struct Case {
    fs::path cert, key;
  };
  const std::vector<Case> cases = {{bogus, certs.dir / "served.key"},
                                   {certs.dir / "served.pem", certs.dir / "missing.key"},
                                   {certs.dir / "served.pem", certs.dir / "two.key"}};  // not this certificate's key
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.string());
    std::string out, err;
    const auto status = run_command({"serve", "--data-dir", (certs.dir / "data").string(), "--listen", "127.0.0.1:0",
                                     "--tls-cert", c.cert.string(), "--tls-key", c.key.string()},
                                    "", &out, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.find("listening"), std::string::npos);
    // Either path will do, because a mismatched pair involves both files.
    const bool names_one =
        err.find(c.cert.string()) != std::string::npos || err.find(c.key.string()) != std::string::npos;
    EXPECT_TRUE(names_one) << err;
    // Exactly one newline means the error is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// SIGHUP ends a process by default, so an answered listing afterwards also shows that the service
// survives the signal.
TEST(HttpTlsStart, WithoutTlsSighupChangesNothing) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  ::kill(svc.pid(), SIGHUP);
  std::this_thread::sleep_for(200ms);
  auto c = svc.client();
  EXPECT_EQ(list(c, token)->status, 200);
}

}  // namespace
}  // namespace redar::testing
