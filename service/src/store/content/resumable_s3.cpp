/*
 * Keeps uploads under way in S3 as one multipart upload plus a state object, with the bytes that
 * do not yet fill a part staged as a separate tail object. An append reads the state and its ETag,
 * loads the tail into its buffer, sends full parts from there, and saves a new tail followed by a
 * new state that replaces the old one on condition of that ETag. Busy turns away a second request
 * in the same process, while the conditional write settles races between processes. finish sends
 * the tail as the last part, completes the multipart upload and marks the state, which stays until
 * abort so that a repeated finish can answer from it.
 */
#include "store/content/resumable_s3.hpp"

#include <algorithm>
#include <stdexcept>

#include "store/content/s3.hpp"
#include "store/content/upload_record.hpp"

namespace redar::content {

// A state together with the ETag it was read under; a later conditional write needs the two as a
// pair.
struct S3ResumableStore::Read {
  UploadRecord record;
  std::string etag;
};

// Marks an upload as taken by one request of this instance while it lives.
class S3ResumableStore::Busy {
 public:
  Busy(const S3ResumableStore& store, const std::string& id) : store_(store), id_(id) {
    std::lock_guard lock(store_.busy_mutex_);
    // The insert both tests and marks under the mutex. If it throws, the destructor does not run,
    // so the mark of the request already there stays.
    if (!store_.busy_.insert(id_).second) throw UploadConflict("upload " + id_ + ": another request is writing it");
  }
  ~Busy() {
    std::lock_guard lock(store_.busy_mutex_);
    store_.busy_.erase(id_);
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  const S3ResumableStore& store_;
  std::string id_;
};

// Each save starts from the state this append last read or wrote, so a state changed by another
// process shows up as UploadConflict at the next save.
class S3ResumableStore::S3Append : public Append {
 public:
  // busy_ is taken before the tail is fetched; if anything after it throws, its destructor
  // releases the upload.
  S3Append(const S3ResumableStore& store, const std::string& id, Read read, std::optional<AppendChecksum> checksum)
      : store_(store),
        busy_(store, id),
        id_(id),
        record_(std::move(read.record)),
        etag_(std::move(read.etag)),
        checksum_(std::move(checksum)),
        hash_(saved_hash(record_)) {
    if (checksum_) digest_.emplace(checksum_->algorithm);
    buffer_.reserve(store_.part_size_);
    // A part sent to S3 cannot be extended, so the bytes short of a part are fetched back and the
    // part is filled up from them. They are already counted in offset and in the hash state, hence
    // neither written_ nor hash_ changes here.
    if (record_.tail_size > 0) {
      bool found = store_.client_.get_object(store_.location_.bucket, record_.tail_key, std::nullopt,
                                             [&](const char* data, std::size_t size) {
                                               // Stops as soon as the object proves longer than the
                                               // state says, rather than buffering all of it.
                                               if (buffer_.size() + size > record_.tail_size)
                                                 throw std::runtime_error("upload " + id_ + ": its tail grew");
                                               buffer_.append(data, size);
                                             });
      if (!found || buffer_.size() != record_.tail_size)
        throw std::runtime_error("upload " + id_ + ": the tail its state names is missing or short");
    }
  }

  // Example with parts of 8 MiB, offset 3 MiB all in the tail and a write of 10 MiB: 5 MiB fill
  // the part, which is sent and, without a checksum, saved as offset 8 MiB; the other 5 MiB wait
  // in buffer_, and commit() saves them as the tail at offset 13 MiB.
  void write(const char* data, std::size_t size) override {
    if (committed_) throw std::logic_error("write to an append that has committed");
    // A save moves written_ into offset, so their sum, and with it the room left, is the same
    // before and after.
    if (size > record_.length - record_.offset - written_)
      throw std::length_error("upload " + id_ + ": more bytes than its declared length");
    // The digest takes the whole block at once: it is read at commit alone, while hash_ may be
    // saved in the middle of a block.
    if (digest_) digest_->update(data, size);
    while (size > 0) {
      // Up to the part's end: the hash and the count then cover exactly the bytes taken so far.
      std::size_t n = std::min(size, store_.part_size_ - buffer_.size());
      hash_.update(data, n);
      written_ += n;
      buffer_.append(data, n);
      data += n;
      size -= n;
      if (buffer_.size() == store_.part_size_) {
        send_part();
        // Without a checksum every byte that arrived counts: the state names each part as it is
        // sent, so that a crash in a long append loses only the part being filled.
        if (!checksum_) keep_written();
      }
    }
  }

  std::uint64_t commit() override {
    if (committed_) throw std::logic_error("an append commits once");
    // With a checksum no state has been saved up to here, so a mismatch leaves the upload at its
    // old offset. Parts already sent are named by no state, and the next append uses their numbers
    // again.
    if (checksum_) verify_checksum(*checksum_, *digest_);
    committed_ = true;
    if (written_ > 0) keep_written();
    return record_.offset;
  }

 private:
  // The tail (what the parts sent do not hold) first, then the state that names it and the parts,
  // with If-Match on the state this append last read or wrote; the append goes on from there.
  void keep_written() {
    const auto& bucket = store_.location_.bucket;
    // Works on a copy, so that record_ and etag_ still describe the stored state if a request
    // below fails.
    UploadRecord next = record_;
    next.tail_key.clear();
    if (!buffer_.empty()) {
      // A fresh key each time: the old tail is not overwritten, and the current state stays usable
      // until the new one replaces it.
      next.tail_key = store_.staging_prefix(id_) + "tail-" + new_object_id();
      store_.client_.put_object(bucket, next.tail_key, buffer_);
    }
    next.tail_size = buffer_.size();
    // Parts sent since the last save become part of the upload here; until then no state knows
    // them.
    next.parts.insert(next.parts.end(), sent_.begin(), sent_.end());
    next.offset += written_;
    next.hashed = next.offset;
    next.hash_state = hash_.save();
    next.progress_ms = now_ms();
    auto etag = store_.client_.put_object_if(bucket, store_.staging_prefix(id_) + "state", encode_record(next), etag_);
    if (!etag) {
      // The state was not replaced, so the tail just written belongs to nothing.
      drop(next.tail_key);
      throw UploadConflict("upload " + id_ + ": another request appended meanwhile");
    }
    // Safe to remove now and not earlier, since up to the write above the stored state still named
    // the old tail.
    drop(record_.tail_key);
    record_ = std::move(next);
    // The next save of this append is conditional on the state it has just written itself.
    etag_ = std::move(*etag);
    sent_.clear();
    // These bytes are in offset now; keeping the count would add them a second time.
    written_ = 0;
  }

  static ContentHash saved_hash(const UploadRecord& record) {
    // The state and the hash state are one object, written together: they always match.
    auto hash = record.hashed == record.offset ? ContentHash::load(record.hash_state) : std::nullopt;
    if (!hash) throw std::runtime_error("upload state: the hash state does not cover the offset");
    return *hash;
  }

  void send_part() {
    // Part numbers start at 1 and run on across appends: with 2 parts in the record and 1 sent
    // since, this is part 4.
    const int number = static_cast<int>(record_.parts.size() + sent_.size() + 1);
    if (number > S3Store::kMaxParts) throw std::length_error("upload " + id_ + ": too many parts");
    auto etag = store_.client_.upload_part(store_.location_.bucket, store_.object_key(record_.object_id),
                                           record_.upload_id, number, buffer_);
    sent_.push_back(RecordPart{buffer_.size(), std::move(etag)});
    buffer_.clear();
  }

  // Failing to remove a tail must not fail an append whose state is already saved, nor hide the
  // UploadConflict about to be thrown.
  void drop(const std::string& key) const {
    if (key.empty()) return;
    try {
      store_.client_.delete_object(store_.location_.bucket, key);
    } catch (const std::exception&) {
      // Left for abort(), which removes everything under the upload's prefix.
    }
  }

  const S3ResumableStore& store_;
  // Second in order, so it is held before the hash and the tail are loaded and released after the
  // members below it are gone.
  Busy busy_;
  std::string id_;
  UploadRecord record_;
  std::string etag_;
  std::optional<AppendChecksum> checksum_;
  ContentHash hash_;
  std::optional<AppendDigest> digest_;
  std::string buffer_;  // the tail and the bytes after it, less than a part
  // Parts sent but not yet named by a saved state.
  std::vector<RecordPart> sent_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

S3ResumableStore::S3ResumableStore(const S3Client& client, S3Location location, std::size_t part_size)
    : client_(client), location_(std::move(location)), part_size_(part_size) {
  // S3 accepts a part under 5 MiB only as the last of an upload, so a smaller setting would fail
  // at completion, after the bytes were sent.
  if (part_size_ < S3Store::kMinPartSize) throw std::invalid_argument("S3 uploads: parts must have at least 5 MiB");
}

// The closing slash keeps a listing by this prefix to the one upload.
std::string S3ResumableStore::staging_prefix(const std::string& id) const {
  if (!valid_object_id(id)) throw std::invalid_argument("not an upload id");
  return location_.prefix + "uploads/" + id + "/";
}

std::string S3ResumableStore::object_key(const std::string& object_id) const {
  if (!valid_object_id(object_id)) throw std::invalid_argument("not a content id");
  return location_.prefix + object_id;
}

std::optional<S3ResumableStore::Read> S3ResumableStore::read_state(const std::string& id) const {
  // A missing state object means there is no such upload.
  auto got = client_.get_small_object(location_.bucket, staging_prefix(id) + "state");
  if (!got) return std::nullopt;
  return Read{decode_record(got->first), std::move(got->second)};
}

ResumableInfo S3ResumableStore::begin(const std::string& id, std::uint64_t length) const {
  // Also checks the id, before any request is made.
  const auto state_key = staging_prefix(id) + "state";
  // Refused at the start rather than in send_part() after most of the bytes have come in. The cast
  // makes the product 64 bits wide.
  if (length > static_cast<std::uint64_t>(part_size_) * S3Store::kMaxParts)
    throw std::length_error("upload " + id + ": longer than " + std::to_string(S3Store::kMaxParts) + " parts");
  UploadRecord record;
  record.length = length;
  record.object_id = new_object_id();
  record.hash_state = ContentHash().save();
  record.progress_ms = now_ms();
  // Made before the state, because the state has to carry its upload id.
  record.upload_id = client_.create_multipart_upload(location_.bucket, object_key(record.object_id));
  // No ETag is passed, as there is no earlier state to replace; a refusal means that the id is in
  // use, and the multipart upload just made is given up so that it does not linger.
  if (!client_.put_object_if(location_.bucket, state_key, encode_record(record), {})) {
    client_.abort_multipart_upload(location_.bucket, object_key(record.object_id), record.upload_id);
    throw UploadConflict("upload " + id + " exists");
  }
  return info_of(id, record);
}

std::unique_ptr<Append> S3ResumableStore::append(const std::string& id, std::uint64_t offset,
                                                 std::optional<AppendChecksum> checksum) const {
  // Read before Busy is taken in S3Append: if another append saves in between, the ETag held here
  // is out of date and the first save throws UploadConflict.
  auto read = read_state(id);
  if (!read) throw UploadNotFound("no upload " + id);
  if (read->record.finished) throw std::logic_error("upload " + id + " has finished");
  if (read->record.offset != offset)
    throw UploadConflict("upload " + id + " is at offset " + std::to_string(read->record.offset) + ", not " +
                         std::to_string(offset));
  return std::make_unique<S3Append>(*this, id, std::move(*read), std::move(checksum));
}

std::optional<ResumableInfo> S3ResumableStore::info(const std::string& id) const {
  if (!valid_object_id(id)) return std::nullopt;
  auto read = read_state(id);
  if (!read) return std::nullopt;
  return info_of(id, read->record);
}

FinishedUpload S3ResumableStore::finish(const std::string& id) const {
  // Keeps appends and aborts of this process out until the state is marked.
  Busy busy(*this, id);
  auto read = read_state(id);
  if (!read) throw UploadNotFound("no upload " + id);
  auto& record = read->record;
  if (record.finished) return FinishedUpload{record.object_id, record.length, record.sha256};
  if (record.offset != record.length) throw std::logic_error("upload " + id + " has not received all its bytes");
  // Loaded before anything is completed, so an unusable hash state stops the finish while the
  // upload is still as it was.
  auto hash = record.hashed == record.offset ? ContentHash::load(record.hash_state) : std::nullopt;
  if (!hash) throw std::runtime_error("upload state: the hash state does not cover the offset");
  const auto& bucket = location_.bucket;
  const auto key = object_key(record.object_id);
  try {
    if (record.parts.empty() && record.tail_size == 0) {
      // S3 completes no upload of no parts: an empty content is one PUT.
      client_.put_object(bucket, key, {});
      client_.abort_multipart_upload(bucket, key, record.upload_id);
    } else {
      std::vector<std::string> etags;
      // Parts were recorded in the order sent, so an ETag's place in the list is its part number
      // less one.
      for (const auto& part : record.parts) etags.push_back(part.etag);
      if (record.tail_size > 0) {
        std::string tail;
        tail.reserve(record.tail_size);
        if (!client_.get_object(bucket, record.tail_key, std::nullopt,
                                [&](const char* data, std::size_t size) { tail.append(data, size); }) ||
            tail.size() != record.tail_size)
          throw std::runtime_error("upload " + id + ": the tail its state names is missing or short");
        // The tail takes the next number, 4 after three parts, and as the last part it may be
        // shorter than the minimum. Should finish() be run again, it is sent under the same
        // number.
        etags.push_back(client_.upload_part(bucket, key, record.upload_id, static_cast<int>(etags.size() + 1), tail));
      }
      client_.complete_multipart_upload(bucket, key, record.upload_id, etags);
    }
  } catch (const S3Error&) {
    // A finish elsewhere (or one that failed after the completion) may have made the object already.
    auto page = client_.list_objects(bucket, key, {}, 1);
    // The listing goes by prefix, so the key is compared in full, and the size must be the
    // declared length; otherwise the first error is thrown on. The runtime_error for a bad tail is
    // no S3Error and does not come through here.
    if (page.objects.empty() || page.objects.front().key != key || page.objects.front().size != record.length) throw;
  }
  record.finished = true;
  record.sha256 = hash->hex();
  record.progress_ms = now_ms();
  // Fails when the state changed since it was read. If another finish() marked it, the result is
  // the same object and the call succeeds; any other change is a conflict.
  if (!client_.put_object_if(bucket, staging_prefix(id) + "state", encode_record(record), read->etag)) {
    auto again = read_state(id);
    if (!again || !again->record.finished) throw UploadConflict("upload " + id + ": changed while it finished");
  }
  // The tail is in the object now. The state is kept for repeated calls and for list().
  remove_staged(id, "state");
  return FinishedUpload{record.object_id, record.length, record.sha256};
}

// Collects the keys from all pages first and deletes afterwards, so the deletions cannot disturb
// the paging. With an empty `keep` the state goes too.
void S3ResumableStore::remove_staged(const std::string& id, const std::string& keep) const {
  const auto prefix = staging_prefix(id);
  std::vector<std::string> keys;
  std::string token;
  do {
    auto page = client_.list_objects(location_.bucket, prefix, token, 1000);
    for (const auto& object : page.objects)
      if (keep.empty() || object.key != prefix + keep) keys.push_back(object.key);
    token = std::move(page.next_token);
  } while (!token.empty());
  // The state last, so that a removal cut short still shows the upload to list().
  std::stable_partition(keys.begin(), keys.end(), [&](const std::string& key) { return key != prefix + "state"; });
  for (const auto& key : keys) client_.delete_object(location_.bucket, key);
}

void S3ResumableStore::abort(const std::string& id) const {
  if (!valid_object_id(id)) return;
  // Throws UploadConflict while an append or finish of this process holds the upload.
  Busy busy(*this, id);
  auto read = read_state(id);
  // A finished upload has no multipart upload left to give up, and its content object is not
  // touched.
  if (read && !read->record.finished) {
    try {
      client_.abort_multipart_upload(location_.bucket, object_key(read->record.object_id), read->record.upload_id);
    } catch (const S3Error& e) {
      // NoSuchUpload is what a repeated abort meets when an earlier one ended before the staged
      // objects were gone; the removal below then completes it.
      if (e.code() != "NoSuchUpload") throw;
    }
  }
  remove_staged(id);
}

std::vector<ResumableInfo> S3ResumableStore::list() const {
  std::vector<ResumableInfo> found;
  const auto prefix = location_.prefix + "uploads/";
  std::string token;
  do {
    auto page = client_.list_objects(location_.bucket, prefix, token, 1000);
    for (const auto& object : page.objects) {
      auto rest = object.key.substr(prefix.size());
      auto slash = rest.find('/');
      // Keys look like <id>/state or <id>/tail-<id>; taking just the state objects lists an upload
      // once, however many tails are staged.
      if (slash == std::string::npos || rest.substr(slash) != "/state") continue;
      auto id = rest.substr(0, slash);
      if (!valid_object_id(id)) continue;
      try {
        // A state gone since the listing belongs to an upload aborted meanwhile, which is left
        // out.
        if (auto read = read_state(id)) found.push_back(info_of(id, read->record));
      } catch (const S3Error&) {
        // This handler has to stand before the one for runtime_error: a failed request ends the
        // listing instead of passing for an unreadable state, which a collector might abort.
        throw;
      } catch (const std::runtime_error&) {
        ResumableInfo info;  // a state that cannot be read: no progress since it was written
        info.id = id;
        info.last_progress = object.modified;
        found.push_back(info);
      }
    }
    token = std::move(page.next_token);
  } while (!token.empty());
  return found;
}

}  // namespace redar::content
