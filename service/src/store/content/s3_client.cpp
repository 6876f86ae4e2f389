/*
 * Speaks S3's REST protocol through libcurl. An operation describes its request in an Exchange;
 * send() leases a curl handle, signs and performs the transfer, and gives back a Reply or throws
 * S3Error. A 2xx body goes to the caller's sink if there is one, else into the Reply, from which
 * the operation reads S3's XML. Statuses an operation lists as accepted come back as answers for
 * it to interpret, such as 404 for an object that is missing. The transfer's state lives on the
 * stack of send(), so requests share only the settings, the host and the pool of handles. Links
 * for downloads are signed here without a request.
 */
#include "store/content/s3_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

#include "store/content/s3_xml.hpp"
#include "store/pool.hpp"
#include "text/ascii.hpp"
#include "text/time_text.hpp"

namespace redar::content {

namespace {

// How much of an error answer is kept to read S3's error code from.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
// Bodies of answers that are read whole (listings, an upload's id) are bounded too.
constexpr std::size_t kReplyBodyLimit = 16 * 1024 * 1024;

void global_init() {
  static std::once_flag once;
  // If the start throws, the flag stays unset and the next client tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not start");
  });
}

// A timestamp in S3's answer ("2026-12-16T20:05:53.104Z"). The milliseconds count: a collector
// with a grace of a second compares them. One that cannot be read fails the request: an object
// taken for one written at the epoch would look old enough to remove.
Clock::time_point time_of(const s3_xml::Element& entry, std::string_view name, const std::string& what, long status) {
  const auto written = entry.text_of(name);
  if (auto when = text::parse_iso8601(written)) return *when;
  throw S3Error(what + ": an unreadable <" + std::string(name) + "> \"" + written + "\"", status, {});
}

// S3's error code in the body of a failed request; "" when the body holds none.
std::string error_code(const std::string& body) {
  const auto error = s3_xml::parse_if_xml(body);
  return error ? error->text_of("Code") : std::string();
}

// The answer of a request that succeeded, whose root element must be `root`: a body that is not one
// whole document (cut short, say), or an <Error> sent with 200, fails the request.
s3_xml::Element answer_of(const std::string& body, std::string_view root, const std::string& what, long status) {
  s3_xml::Element answer;
  try {
    answer = s3_xml::parse(body);
  } catch (const s3_xml::Malformed& e) {
    throw S3Error(what + ": the answer is not whole (" + e.what() + ")", status, {});
  }
  // Looked at before the root's name, so that the caller gets S3's own code and not just a
  // complaint about the wrong element. The S3Error then carries a success status such as 200, and
  // only the code tells what went wrong.
  if (answer.name == "Error") {
    auto code = answer.text_of("Code");
    throw S3Error(what + ": HTTP " + std::to_string(status) + " with the error " + code, status, code);
  }
  if (answer.name != root)
    throw S3Error(what + ": an answer <" + answer.name + "> where <" + std::string(root) + "> belongs", status, {});
  return answer;
}

// A header value arrives with its leading space and the line's CR LF; both go, while the quotes
// around an ETag stay. The casts are needed because isspace() is undefined for negative char
// values.
std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

namespace {

struct CloseHandle {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Throws instead of giving out a null handle, so send() uses its leased handle without a check.
struct OpenHandle {
  std::unique_ptr<CURL, CloseHandle> operator()() const {
    CURL* handle = curl_easy_init();
    if (!handle) throw std::runtime_error("libcurl could not make a handle");
    return std::unique_ptr<CURL, CloseHandle>(handle);
  }
};

}  // namespace

// Curl handles, as many as requests at once; each keeps its connections to the endpoint alive
// between requests.
class S3Client::Handles : public Pool<CURL, OpenHandle> {
 public:
  Handles() : Pool(OpenHandle{}) {}
};

// One request, with bucket and key unencoded: send() encodes them. The body is a view and the sink
// a pointer, so what they refer to must live until send() returns.
struct S3Client::Exchange {
  const char* method = "GET";
  std::string bucket;
  std::string key;
  QueryParams query;
  // Empty and absent differ: an empty view sends a body of length 0, as the bodiless PUT and POST
  // requests here do, while nullopt sends no body at all.
  std::optional<std::string_view> body;
  std::vector<std::string> headers;
  const Sink* sink = nullptr;  // takes the body of a 2xx answer instead of Reply::body
  std::vector<long> accepted;  // statuses besides 2xx that are answers, not errors
  // When not empty, the request is signed in this query string (presign_query) instead of by
  // libcurl, whose signing of this libcurl version orders header names that begin one another
  // wrongly (x-amz-copy-source before x-amz-copy-source-range).
  std::string presigned_query;

  // Names the request in error texts. The query is left out, and with it upload ids and
  // signatures.
  std::string what() const {
    std::string text = std::string("S3 ") + method + " " + bucket;
    if (!key.empty()) text += "/" + key;
    return text;
  }
};

namespace {

// The transfer's state, seen by libcurl's callbacks.
struct Transfer {
  CURL* handle;
  const Sink* sink;
  // What is still to be sent: on_read() cuts off the front as libcurl takes it.
  std::string_view upload;
  std::string body;
  std::string etag;
  bool too_large = false;
  std::exception_ptr sink_failure;

  // Usable from within on_body(), because the status line has arrived before the first byte of the
  // body.
  bool success() const {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
  }
};

// libcurl always passes 1 as the element size, so the count alone is the number of bytes.
// Returning less than that makes libcurl end the transfer with a write error, whose real cause
// send() finds in sink_failure or too_large.
size_t on_body(char* data, size_t, size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // A sink sees bytes of a 2xx answer only; an error document is gathered below, so it never ends
  // up in a caller's file.
  if (transfer.sink && transfer.success()) {
    try {
      (*transfer.sink)(data, size);
    } catch (...) {
      // An exception must not pass through libcurl's C code, so it is parked here and send()
      // throws it again.
      transfer.sink_failure = std::current_exception();
      return 0;  // ends the transfer
    }
    return size;
  }
  // With a sink, only error answers get this far, so the smaller limit applies.
  std::size_t limit = transfer.sink ? kErrorBodyLimit : kReplyBodyLimit;
  if (transfer.body.size() + size > limit) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, size);
  return size;
}

// libcurl calls this once for each header line, status lines included. Header names compare
// without regard to case, since servers and HTTP/2 write them differently.
size_t on_header(char* data, size_t, size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size);
  auto colon = line.find(':');
  if (colon != std::string_view::npos && text::iequals(line.substr(0, colon), "etag"))
    transfer.etag = trim(line.substr(colon + 1));
  return size;
}

// Hands out the body piece by piece: 100,000 bytes through a 65,536-byte buffer go as 65,536 and
// then 34,464. A return of 0 means the end of the body.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t n = std::min(size * count, transfer.upload.size());
  std::copy_n(transfer.upload.data(), n, buffer);
  transfer.upload.remove_prefix(n);
  return n;
}

// Owns the list for as long as the transfer needs it, because libcurl keeps only the pointer.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& header) {
    // On failure the append returns null and leaves the old list as it was, so `list` is replaced
    // only after the check and the destructor can still free it.
    auto* grown = curl_slist_append(list, header.c_str());
    if (!grown) throw std::bad_alloc();
    list = grown;
  }
};

}  // namespace

S3Client::S3Client(S3Settings settings) : settings_(std::move(settings)), handles_(std::make_unique<Handles>()) {
  global_init();
  auto scheme_end = settings_.endpoint.find("://");
  if (scheme_end == std::string::npos) throw std::invalid_argument("S3 endpoint has no scheme: " + settings_.endpoint);
  // host_ goes into the presigned signatures, so it must match the Host header that the client of
  // the link sends: storage:443 under https becomes storage, while storage:9000 keeps its port.
  host_ = settings_.endpoint.substr(scheme_end + 3);
  host_ = host_.substr(0, host_.find('/'));
  // The Host header leaves out the scheme's own port.
  if (settings_.endpoint.rfind("http://", 0) == 0 && host_.size() > 3 && host_.ends_with(":80"))
    host_.resize(host_.size() - 3);
  if (settings_.endpoint.rfind("https://", 0) == 0 && host_.size() > 4 && host_.ends_with(":443"))
    host_.resize(host_.size() - 4);
}

// Defaulted here, where Handles is a complete type, as the unique_ptr needs in order to delete it.
S3Client::~S3Client() = default;

// Returns for a 2xx or accepted status and throws for the rest. A transfer that failed within
// libcurl gives an S3Error with status 0, which tells it from a refusal by the server.
S3Client::Reply S3Client::send(Exchange& exchange) const {
  auto lease = handles_->lease();
  CURL* curl = lease.get();
  curl_easy_reset(curl);  // none of the last request's options; its live connections stay
  // libcurl is given this local's address, which stays in the pooled handle after the return; the
  // reset at the start of the next send() clears it before the handle is used again.
  Transfer transfer{curl, exchange.sink, exchange.body.value_or(std::string_view()), {}, {}, false, nullptr};

  // The bucket goes into the path, not the host name, so one endpoint host serves whatever bucket
  // is asked for.
  std::string url = settings_.endpoint + "/" + uri_encode(exchange.bucket);
  if (!exchange.key.empty()) url += "/" + uri_encode(exchange.key, true);
  auto query = exchange.presigned_query.empty() ? canonical_query(exchange.query) : exchange.presigned_query;
  if (!query.empty()) url += "?" + query;

  HeaderList headers;
  // Leaves the body out of the signature, so its bytes need not be hashed before sending.
  if (exchange.presigned_query.empty()) headers.add("x-amz-content-sha256: UNSIGNED-PAYLOAD");
  // libcurl's signing takes in every header set here, even one that only stops libcurl sending its
  // own (an empty "Expect:"), so the Expect: 100-continue of large bodies stays: radosgw answers it.
  for (const auto& header : exchange.headers) headers.add(header);
  const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A presigned request already carries its signature in the query; S3 refuses a request that is
  // authenticated in two ways.
  if (exchange.presigned_query.empty()) {
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.access_key_id.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.secret_access_key.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  // Requests also run on background threads, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only connecting and standing still are bounded. There is no limit on the whole transfer, since
  // a large object may take long while its bytes keep moving.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // A transfer that moves nothing for a minute has failed.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // Starts empty so that, after a failure, an empty buffer shows that libcurl wrote no detail and
  // the general text for the code is used.
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

  const std::string_view method = exchange.method;
  if (exchange.body) {
    // Upload mode makes the request a PUT fed by on_read(). For a POST the method's name is
    // replaced below, while the body still comes from the callback.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    // A known size, 0 included, is sent as Content-Length; without it libcurl would fall back to a
    // chunked body.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
    if (method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, exchange.method);
  } else if (method == "HEAD") {
    // NOBODY also tells libcurl not to wait for a body. Merely renaming the method to HEAD would
    // leave it waiting for the announced length.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, exchange.method);
  }

  CURLcode rc = curl_easy_perform(curl);
  // Comes before the check of rc, which in this case holds only the write error that on_body()
  // provoked. The same goes for too_large below.
  if (transfer.sink_failure) std::rethrow_exception(transfer.sink_failure);
  Reply reply;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  if (transfer.too_large) throw S3Error(exchange.what() + ": the answer is too large", reply.status, {});
  if (rc != CURLE_OK) {
    throw S3Error(exchange.what() + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)), 0, {});
  }
  reply.body = std::move(transfer.body);
  reply.etag = std::move(transfer.etag);
  bool accepted =
      std::find(exchange.accepted.begin(), exchange.accepted.end(), reply.status) != exchange.accepted.end();
  // S3's code goes into the S3Error as well as into its text, so callers can decide by the code
  // without reading the message.
  if ((reply.status < 200 || reply.status >= 300) && !accepted) {
    const auto error = s3_xml::parse_if_xml(reply.body);
    const auto code = error ? error->text_of("Code") : std::string();
    const auto message = error ? error->text_of("Message") : std::string();
    std::string text = exchange.what() + ": HTTP " + std::to_string(reply.status);
    if (!code.empty()) text += " " + code;
    if (!message.empty()) text += " (" + message + ")";
    throw S3Error(text, reply.status, code);
  }
  return reply;
}

// Only 404 means that the bucket is missing. Another refusal, such as 403, throws, so that a lack
// of rights is not taken for a missing bucket.
bool S3Client::bucket_exists(const std::string& bucket) const {
  Exchange exchange;
  exchange.method = "HEAD";
  exchange.bucket = bucket;
  exchange.accepted = {404};
  return send(exchange).status != 404;
}

void S3Client::create_bucket(const std::string& bucket) const {
  Exchange exchange;
  exchange.method = "PUT";
  exchange.bucket = bucket;
  exchange.body = std::string_view();
  exchange.accepted = {409};
  auto reply = send(exchange);
  // Someone made the bucket first. If it was the same owner, the goal is reached and the call
  // succeeds; another owner's bucket of that name is an error.
  if (reply.status == 409) {
    auto code = error_code(reply.body);
    if (code != "BucketAlreadyOwnedByYou")
      throw S3Error("S3 PUT " + bucket + ": HTTP 409 " + code + " (the bucket belongs to someone else)", 409, code);
  }
}

void S3Client::put_object(const std::string& bucket, const std::string& key, std::string_view body) const {
  Exchange exchange;
  exchange.method = "PUT";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.body = body;
  send(exchange);
}

// Writes only if the object is still the one `if_match` names, or, when `if_match` is empty, only
// if there is none yet. Returns the new ETag, or nullopt when the condition did not hold and
// nothing was written.
std::optional<std::string> S3Client::put_object_if(const std::string& bucket, const std::string& key,
                                                   std::string_view body, const std::string& if_match) const {
  Exchange exchange;
  exchange.method = "PUT";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.body = body;
  // radosgw compares If-Match with the ETag it stores, which is without the quotes of the header.
  std::string_view etag = if_match;
  // "abc" in quotes becomes abc, while an ETag without quotes passes unchanged. The length check
  // keeps a lone quote from counting as both ends.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  exchange.headers.push_back(if_match.empty() ? std::string("If-None-Match: *") : "If-Match: " + std::string(etag));
  exchange.accepted = {412};
  auto reply = send(exchange);
  if (reply.status == 412) return std::nullopt;
  return reply.etag;
}

// Reads the object into memory, bounded by kReplyBodyLimit, together with the ETag of that same
// answer, which put_object_if() can take as its condition.
std::optional<std::pair<std::string, std::string>> S3Client::get_small_object(const std::string& bucket,
                                                                              const std::string& key) const {
  Exchange exchange;
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.accepted = {404};
  auto reply = send(exchange);
  if (reply.status == 404) {
    auto code = error_code(reply.body);
    // A 404 can also mean a missing bucket (NoSuchBucket). That throws, so a wrong setup does not
    // look like an absent object.
    if (code == "NoSuchKey" || code.empty()) return std::nullopt;
    throw S3Error("S3 GET " + bucket + "/" + key + ": HTTP 404 " + code, 404, code);
  }
  return std::make_pair(std::move(reply.body), std::move(reply.etag));
}

// Streams to the sink as bytes arrive, so after an exception the sink may hold the beginning of
// the object; false means it was given nothing.
bool S3Client::get_object(const std::string& bucket, const std::string& key, const std::optional<ByteRange>& range,
                          const Sink& sink) const {
  Exchange exchange;
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.sink = &sink;
  exchange.accepted = {404};
  if (range) {
    if (range->last < range->first) throw std::invalid_argument("S3 GET " + bucket + "/" + key + ": empty range");
    exchange.headers.push_back("Range: bytes=" + std::to_string(range->first) + "-" + std::to_string(range->last));
  }
  auto reply = send(exchange);
  if (reply.status == 404) {
    auto code = error_code(reply.body);
    if (code == "NoSuchKey" || code.empty()) return false;
    throw S3Error("S3 GET " + bucket + "/" + key + ": HTTP 404 " + code, 404, code);
  }
  // A server that ignores Range answers 200 with the whole object. The sink has had those bytes by
  // now, so the caller must discard them when this throws.
  if (range && reply.status != 206)
    throw S3Error(
        "S3 GET " + bucket + "/" + key + ": a range was asked for, HTTP " + std::to_string(reply.status) + " came back",
        reply.status, {});
  return true;
}

void S3Client::delete_object(const std::string& bucket, const std::string& key) const {
  Exchange exchange;
  exchange.method = "DELETE";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.accepted = {404};  // already gone
  send(exchange);
}

// Fetches one page; an empty token asks for the first, and an empty next_token in the result marks
// the last.
S3ObjectPage S3Client::list_objects(const std::string& bucket, const std::string& prefix, const std::string& token,
                                    int max_keys) const {
  Exchange exchange;
  exchange.bucket = bucket;
  exchange.query = {{"list-type", "2"}, {"max-keys", std::to_string(max_keys)}, {"prefix", prefix}};
  if (!token.empty()) exchange.query.emplace_back("continuation-token", token);
  auto reply = send(exchange);
  const auto answer = answer_of(reply.body, "ListBucketResult", exchange.what(), reply.status);
  S3ObjectPage page;
  for (const auto* entry : answer.all("Contents")) {
    S3Object object;
    object.key = entry->text_of("Key");
    // The leading zero turns an empty text into 0 where stoull() would throw, and leaves a number
    // as it is: 0512 is read in base 10 as 512.
    object.size = std::stoull("0" + entry->text_of("Size"));
    object.modified = time_of(*entry, "LastModified", exchange.what(), reply.status);
    page.objects.push_back(std::move(object));
  }
  if (answer.text_of("IsTruncated") == "true") {
    page.next_token = answer.text_of("NextContinuationToken");
    // Callers stop at an empty token, so without this check a listing cut short would pass for a
    // complete one.
    if (page.next_token.empty())
      throw S3Error("S3 GET " + bucket + " (list): a truncated page without a continuation token", reply.status, {});
  }
  return page;
}

std::string S3Client::create_multipart_upload(const std::string& bucket, const std::string& key) const {
  Exchange exchange;
  exchange.method = "POST";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.query = {{"uploads", ""}};
  exchange.body = std::string_view();
  auto reply = send(exchange);
  auto upload_id =
      answer_of(reply.body, "InitiateMultipartUploadResult", exchange.what(), reply.status).text_of("UploadId");
  // S3Store's upload takes an empty id to mean that nothing was sent, so an empty one must not get
  // out.
  if (upload_id.empty()) throw S3Error(exchange.what() + ": no UploadId in the answer", 200, {});
  return upload_id;
}

std::string S3Client::upload_part(const std::string& bucket, const std::string& key, const std::string& upload_id,
                                  int number, std::string_view body) const {
  Exchange exchange;
  exchange.method = "PUT";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.query = {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}};
  exchange.body = body;
  auto reply = send(exchange);
  // Without its ETag the part could not be named in the completion, so the failure is reported now
  // and not after all the parts.
  if (reply.etag.empty()) throw S3Error(exchange.what() + ": part " + std::to_string(number) + " has no ETag", 200, {});
  return reply.etag;
}

// The position in `etags` gives the part number: the first is part 1, the second part 2. The list
// must therefore be in part order and without gaps.
void S3Client::complete_multipart_upload(const std::string& bucket, const std::string& key,
                                         const std::string& upload_id, const std::vector<std::string>& etags) const {
  std::string xml = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < etags.size(); ++i)
    xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + s3_xml::escape(etags[i]) +
           "</ETag></Part>";
  xml += "</CompleteMultipartUpload>";
  Exchange exchange;
  exchange.method = "POST";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.query = {{"uploadId", upload_id}};
  // Only a view of `xml`, which therefore has to stay alive and unchanged until send() returns.
  exchange.body = xml;
  exchange.headers.push_back("Content-Type: application/xml");
  auto reply = send(exchange);
  // S3 may answer 200 and still report an error in the body: answer_of() throws it.
  answer_of(reply.body, "CompleteMultipartUploadResult", exchange.what() + " (complete)", reply.status);
}

void S3Client::copy_object(const std::string& bucket, const std::string& source_key, const std::string& key) const {
  Exchange exchange;
  exchange.method = "PUT";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.body = std::string_view();
  exchange.headers.push_back("x-amz-copy-source: /" + uri_encode(bucket) + "/" + uri_encode(source_key, true));
  auto reply = send(exchange);
  // A copy may fail after its 200 has begun: the error is then in the body.
  answer_of(reply.body, "CopyObjectResult", exchange.what() + " (copy)", reply.status);
}

// Copies bytes `first` to `last`, both included, of the source into one part: 0 and 1073741823
// cover the first GiB. The bytes do not pass through this process.
std::string S3Client::upload_part_copy(const std::string& bucket, const std::string& key, const std::string& upload_id,
                                       int number, const std::string& source_key, std::uint64_t first,
                                       std::uint64_t last) const {
  Exchange exchange;
  exchange.method = "PUT";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.query = {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}};
  exchange.body = std::string_view();
  const auto source = "/" + uri_encode(bucket) + "/" + uri_encode(source_key, true);
  const auto range = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  exchange.headers.push_back("x-amz-copy-source: " + source);
  exchange.headers.push_back("x-amz-copy-source-range: " + range);
  // The signature covers method, host, path, query and both copy headers, so each must be the same
  // here as in what send() puts on the wire; a difference makes S3 refuse the request.
  PresignRequest request;
  request.method = "PUT";
  request.host = host_;
  request.path = "/" + uri_encode(bucket) + "/" + uri_encode(key, true);
  request.params = exchange.query;
  request.headers = {{"x-amz-copy-source", source}, {"x-amz-copy-source-range", range}};
  request.access_key_id = settings_.access_key_id;
  request.secret_access_key = settings_.secret_access_key;
  request.region = settings_.region;
  // Signed immediately before sending, so the 900 seconds of validity only have to cover the way
  // to the server and some difference between the clocks.
  request.now = Clock::now();
  request.expires = std::chrono::seconds(900);
  exchange.presigned_query = presign_query(request);
  auto reply = send(exchange);
  auto etag = answer_of(reply.body, "CopyPartResult", exchange.what() + " (part copy)", reply.status).text_of("ETag");
  if (etag.empty())
    throw S3Error(exchange.what() + ": copied part " + std::to_string(number) + " has no ETag", 200, {});
  return etag;
}

void S3Client::abort_multipart_upload(const std::string& bucket, const std::string& key,
                                      const std::string& upload_id) const {
  Exchange exchange;
  exchange.method = "DELETE";
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.query = {{"uploadId", upload_id}};
  exchange.accepted = {404};  // already gone
  send(exchange);
}

S3MultipartPage S3Client::list_multipart_uploads(const std::string& bucket, const std::string& prefix,
                                                 const std::string& key_marker, const std::string& upload_id_marker,
                                                 int max_uploads) const {
  Exchange exchange;
  exchange.bucket = bucket;
  exchange.query = {{"uploads", ""}, {"max-uploads", std::to_string(max_uploads)}, {"prefix", prefix}};
  if (!key_marker.empty()) exchange.query.emplace_back("key-marker", key_marker);
  if (!upload_id_marker.empty()) exchange.query.emplace_back("upload-id-marker", upload_id_marker);
  auto reply = send(exchange);
  const auto answer = answer_of(reply.body, "ListMultipartUploadsResult", exchange.what(), reply.status);
  S3MultipartPage page;
  for (const auto* entry : answer.all("Upload")) {
    S3MultipartUpload upload;
    upload.key = entry->text_of("Key");
    upload.upload_id = entry->text_of("UploadId");
    upload.initiated = time_of(*entry, "Initiated", exchange.what(), reply.status);
    page.uploads.push_back(std::move(upload));
  }
  page.truncated = answer.text_of("IsTruncated") == "true";
  page.next_key_marker = answer.text_of("NextKeyMarker");
  page.next_upload_id_marker = answer.text_of("NextUploadIdMarker");
  // Empty markers ask for the first page, so a caller that went on from here would read the same
  // uploads over and over.
  if (page.truncated && page.next_key_marker.empty())
    throw S3Error("S3 GET " + bucket + " (uploads): a truncated page without a marker", reply.status, {});
  return page;
}

// Returns one page of the parts that have arrived, or nullopt when the upload no longer exists,
// which is a normal end for an upload watched from outside.
std::optional<S3PartPage> S3Client::list_parts(const std::string& bucket, const std::string& key,
                                               const std::string& upload_id, int part_number_marker,
                                               int max_parts) const {
  Exchange exchange;
  exchange.bucket = bucket;
  exchange.key = key;
  exchange.query = {{"max-parts", std::to_string(max_parts)}, {"uploadId", upload_id}};
  // Part numbers begin at 1, so a marker of 0 stands for the start and is not sent.
  if (part_number_marker > 0) exchange.query.emplace_back("part-number-marker", std::to_string(part_number_marker));
  exchange.accepted = {404};
  auto reply = send(exchange);
  if (reply.status == 404) {
    auto code = error_code(reply.body);
    // radosgw answers NoSuchKey for an upload aborted meanwhile.
    if (code == "NoSuchUpload" || code == "NoSuchKey" || code.empty()) return std::nullopt;
    throw S3Error(exchange.what() + " (parts): HTTP 404 " + code, 404, code);
  }
  const auto answer = answer_of(reply.body, "ListPartsResult", exchange.what(), reply.status);
  S3PartPage page;
  for (const auto* entry : answer.all("Part")) {
    S3Part part;
    part.number = std::stoi("0" + entry->text_of("PartNumber"));
    part.size = std::stoull("0" + entry->text_of("Size"));
    part.modified = time_of(*entry, "LastModified", exchange.what(), reply.status);
    page.parts.push_back(part);
  }
  page.truncated = answer.text_of("IsTruncated") == "true";
  page.next_part_number_marker = std::stoi("0" + answer.text_of("NextPartNumberMarker"));
  // The marker must grow from page to page, or the loop in S3Store::progress() would not end:
  // after marker 1000, a next marker of 1000, or a missing one read as 0, throws.
  if (page.truncated && page.next_part_number_marker <= part_number_marker)
    throw S3Error(exchange.what() + " (parts): a truncated page without a marker further on", reply.status, {});
  return page;
}

// Only computes the link and sends nothing, so a missing object shows up when the link is used.
// Whoever holds the link can read the object until it expires.
std::string S3Client::presigned_get_url(const std::string& bucket, const std::string& key, const QueryParams& params,
                                        std::chrono::seconds expires, Clock::time_point now) const {
  PresignRequest request;
  request.host = host_;
  request.path = "/" + uri_encode(bucket) + "/" + uri_encode(key, true);
  // These parameters are signed too, so the holder of the link cannot change the file name or
  // media type in it.
  request.params = params;
  request.access_key_id = settings_.access_key_id;
  request.secret_access_key = settings_.secret_access_key;
  request.region = settings_.region;
  request.now = now;
  request.expires = expires;
  return settings_.endpoint + request.path + "?" + presign_query(request);
}

}  // namespace redar::content
