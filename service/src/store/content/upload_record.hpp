#pragma once
// What a resumable upload's state holds (the local store's state file, the S3 store's state
// object), its text form, and the hashes kept while it grows: the SHA-256 of the whole content,
// whose state is saved with the offset it covers, and the digest of one append's bytes.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/content/resumable.hpp"

namespace redar::content {

struct RecordPart {
  std::uint64_t size = 0;
  std::string etag;
};

struct UploadRecord {
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::string object_id;
  bool finished = false;
  std::string sha256;  // the content's digest in hex, once finished
  // The SHA-256 state after the first `hashed` bytes (OpenSSL's SHA256_CTX, as bytes).
  std::uint64_t hashed = 0;
  std::string hash_state;
  std::int64_t progress_ms = 0;  // the latest progress, in ms since the epoch
  // S3 only: the multipart upload, its parts in order, and the object holding the bytes after them.
  std::string upload_id;
  std::vector<RecordPart> parts;
  std::string tail_key;
  std::uint64_t tail_size = 0;
};

// Lines of "name value"; decode() throws std::runtime_error on anything it did not write.
std::string encode_record(const UploadRecord& record);
UploadRecord decode_record(const std::string& text);

ResumableInfo info_of(const std::string& id, const UploadRecord& record);
std::int64_t now_ms();

// The SHA-256 of a content as it grows; its state can be saved and taken up again. OpenSSL's
// low-level context, whose state is a plain struct, runs on the CPU's SHA instructions (about four
// times libsodium's portable code), so an upload in appends hashes as fast as one in a piece.
class ContentHash {
 public:
  ContentHash();
  // Nothing when `saved` is not a state save() wrote.
  static std::optional<ContentHash> load(const std::string& saved);
  void update(const char* data, std::size_t size);
  std::string save() const;
  // The digest of the bytes so far, in hex; the state goes on unchanged.
  std::string hex() const;

 private:
  SHA256_CTX state_;
};

// The digest of one append's bytes, to compare with what the client sent.
class AppendDigest {
 public:
  explicit AppendDigest(ChecksumAlgorithm algorithm);
  ~AppendDigest();
  AppendDigest(const AppendDigest&) = delete;
  AppendDigest& operator=(const AppendDigest&) = delete;
  void update(const char* data, std::size_t size);
  std::string digest();  // raw bytes; once

 private:
  EVP_MD_CTX* context_;
};

// Checks `checksum`'s digest against `digest`; throws ChecksumMismatch.
void verify_checksum(const AppendChecksum& checksum, AppendDigest& digest);

}  // namespace redar::content
