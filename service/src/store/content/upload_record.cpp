/*
 * Writes and reads the saved state of a resumable upload and computes the digests around it.
 * encode_record puts an UploadRecord between a first line kMagic and a last line "end", and
 * decode_record wants both, so a text cut short is refused. The hash of the whole content travels
 * in the record as the bytes of ContentHash::save in hex, for ContentHash::load to take up.
 * AppendDigest stays outside the record: it is fed one append's bytes, and verify_checksum ends
 * it.
 */
#include "store/content/upload_record.hpp"

#include <sodium.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace redar::content {

namespace {

constexpr const char* kMagic = "redar-resumable 1";

// sodium_bin2hex ends its output with a NUL, so the buffer has one character more than the digits
// and the last is dropped: 32 bytes take 65 characters and give 64.
std::string to_hex(const std::string& bytes) {
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  hex.pop_back();
  return hex;
}

// The digits must come in pairs and all be consumed: "0aff" gives two bytes, "0af" throws.
std::string from_hex(const std::string& hex) {
  std::string bytes(hex.size() / 2, '\0');
  std::size_t length = 0;
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                     &length, nullptr) != 0 ||
      length != bytes.size())
    throw std::runtime_error("upload state: bad hex");
  return bytes;
}

}  // namespace

// Empty optional values get no line, because decode_record takes a name without a value for a bad
// line. The hash state is written in every case and so must not be empty.
std::string encode_record(const UploadRecord& r) {
  std::ostringstream out;
  out << kMagic << "\n";
  out << "length " << r.length << "\n";
  out << "offset " << r.offset << "\n";
  out << "object " << r.object_id << "\n";
  out << "finished " << (r.finished ? 1 : 0) << "\n";
  if (!r.sha256.empty()) out << "sha256 " << r.sha256 << "\n";
  out << "hashed " << r.hashed << "\n";
  out << "hash-state " << to_hex(r.hash_state) << "\n";
  out << "progress " << r.progress_ms << "\n";
  if (!r.upload_id.empty()) out << "upload-id " << r.upload_id << "\n";
  for (const auto& part : r.parts) out << "part " << part.size << " " << part.etag << "\n";
  if (!r.tail_key.empty()) out << "tail " << r.tail_size << " " << r.tail_key << "\n";
  out << "end\n";
  return out.str();
}

UploadRecord decode_record(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) throw std::runtime_error("upload state: not a state");
  UploadRecord r;
  bool ended = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "end") {
      ended = true;
      break;
    }
    if (name == "length") {
      fields >> r.length;
    } else if (name == "offset") {
      fields >> r.offset;
    } else if (name == "object") {
      fields >> r.object_id;
    } else if (name == "finished") {
      int finished = 0;
      fields >> finished;
      r.finished = finished != 0;
    } else if (name == "sha256") {
      fields >> r.sha256;
    } else if (name == "hashed") {
      fields >> r.hashed;
    } else if (name == "hash-state") {
      std::string hex;
      fields >> hex;
      r.hash_state = from_hex(hex);
    } else if (name == "progress") {
      fields >> r.progress_ms;
    } else if (name == "upload-id") {
      fields >> r.upload_id;
    } else if (name == "part") {
      RecordPart part;
      fields >> part.size >> part.etag;
      r.parts.push_back(std::move(part));
    } else if (name == "tail") {
      fields >> r.tail_size >> r.tail_key;
    } else {
      // A new field needs a branch above as well as its line in encode_record, or states that hold
      // it are refused.
      throw std::runtime_error("upload state: unknown line " + name);
    }
    // Set when the value is missing, or is no number where one is wanted, as in "offset x".
    if (fields.fail()) throw std::runtime_error("upload state: bad line " + name);
  }
  // A state cut short (written by something else, or damaged) is no state.
  if (!ended || !valid_object_id(r.object_id) || r.offset > r.length)
    throw std::runtime_error("upload state: incomplete");
  return r;
}

ResumableInfo info_of(const std::string& id, const UploadRecord& record) {
  return ResumableInfo{id,
                       record.length,
                       record.offset,
                       record.object_id,
                       record.finished,
                       Clock::time_point(std::chrono::milliseconds(record.progress_ms))};
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// SHA256_CTX and its functions are deprecated in OpenSSL 3 in favour of EVP, whose state cannot be
// saved; they are used here alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

ContentHash::ContentHash() {
  SHA256_Init(&state_);
}

// The bytes are copied straight over the struct, so their size is checked before. The fields
// checked after steer later calls: num counts the waiting bytes and indexes a 64-byte buffer.
std::optional<ContentHash> ContentHash::load(const std::string& saved) {
  if (saved.size() != sizeof(SHA256_CTX)) return std::nullopt;
  ContentHash hash;
  std::memcpy(&hash.state_, saved.data(), saved.size());
  // A state this code wrote: a digest of 32 bytes, and fewer than a block's bytes waiting.
  if (hash.state_.md_len != SHA256_DIGEST_LENGTH || hash.state_.num >= SHA256_CBLOCK) return std::nullopt;
  return hash;
}

void ContentHash::update(const char* data, std::size_t size) {
  SHA256_Update(&state_, data, size);
}

// The struct as it lies in memory, to be loaded only where SHA256_CTX has the same layout and byte
// order. After 100 bytes it holds the result of one 64-byte block and 36 bytes waiting.
std::string ContentHash::save() const {
  return std::string(reinterpret_cast<const char*>(&state_), sizeof state_);
}

std::string ContentHash::hex() const {
  // SHA256_Final pads and uses up the context it is given, so it gets a copy and update can go on.
  auto copy = state_;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &copy);
  return to_hex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

#pragma GCC diagnostic pop

AppendDigest::AppendDigest(ChecksumAlgorithm algorithm) : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  const EVP_MD* md = algorithm == ChecksumAlgorithm::sha1 ? EVP_sha1() : EVP_sha256();
  if (EVP_DigestInit_ex(context_, md, nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context is freed here.
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("digest: cannot start");
  }
}

AppendDigest::~AppendDigest() {
  EVP_MD_CTX_free(context_);
}

void AppendDigest::update(const char* data, std::size_t size) {
  if (EVP_DigestUpdate(context_, data, size) != 1) throw std::runtime_error("digest: update failed");
}

std::string AppendDigest::digest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // This ends the context, which then takes no more bytes; length becomes 20 for SHA-1 and 32 for
  // SHA-256.
  if (EVP_DigestFinal_ex(context_, out, &length) != 1) throw std::runtime_error("digest: final failed");
  return std::string(reinterpret_cast<const char*>(out), length);
}

void verify_checksum(const AppendChecksum& checksum, AppendDigest& digest) {
  auto got = digest.digest();
  // The lengths are compared first because sodium_memcmp reads got.size() bytes from both sides.
  if (got.size() != checksum.digest.size() || sodium_memcmp(got.data(), checksum.digest.data(), got.size()) != 0)
    throw ChecksumMismatch("the append's bytes do not match their checksum");
}

}  // namespace redar::content
