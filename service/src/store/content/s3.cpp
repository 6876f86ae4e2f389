/*
 * Streams bytes of unknown length into one S3 object under an id made beforehand, and reads,
 * copies, lists and signs links for such objects. An upload gathers bytes in a buffer; write()
 * hands a full one to a background task, and commit() either PUTs the buffer whole or sends it as
 * the last part and completes the multipart upload. Completion needs the ETags in part order, so
 * the result of one part is awaited before the next is numbered. An id must pass valid_object_id()
 * before it becomes a key, and the listings skip keys that are not content ids. A failed send is
 * not retried: the upload can then only be abandoned.
 */
#include "store/content/s3.hpp"

#include <algorithm>
#include <future>
#include <stdexcept>

#include "store/content/sigv4.hpp"

namespace redar::content {

// Gathers bytes into one part while the part before it is sent; see s3.hpp.
class S3Store::S3Upload : public Upload {
 public:
  // The members are initialised in the order of their declaration, so id_ must stay declared
  // before key_, which is made from it.
  explicit S3Upload(const S3Store& store) : store_(store), id_(new_object_id()), key_(store.key_of(id_)) {
    buffer_.reserve(store_.options_.part_size);
  }
  ~S3Upload() override { abandon(); }

  // With 8 MiB parts, 20 MiB written to an empty upload goes out as part 1 and part 2, and the
  // last 4 MiB stay in the buffer for commit().
  void write(const char* data, std::size_t size) override {
    usable("write to");
    const auto part_size = store_.options_.part_size;
    while (size > 0) {
      // Sending waits for a further byte, so the buffer is empty at commit only if the whole
      // upload is: a file of exactly one part still goes as a single PUT, and a last part never
      // has zero bytes.
      if (buffer_.size() == part_size) guarded([this] { send_part(false); });  // more bytes follow a full part
      std::size_t n = std::min(size, part_size - buffer_.size());
      buffer_.append(data, n);
      data += n;
      size -= n;
      taken_ += n;
    }
  }

  std::uint64_t size() const override { return taken_; }

  std::string commit() override {
    usable("commit of");
    guarded([this] {
      const auto& bucket = store_.location_.bucket;
      // No upload id means that no part was sent; an upload without bytes also comes here and
      // makes an empty object.
      if (upload_id_.empty()) {
        store_.client_.put_object(bucket, key_, buffer_);
      } else {
        send_part(true);
        store_.client_.complete_multipart_upload(bucket, key_, upload_id_, etags_);
      }
    });
    // Set only once the store has accepted everything: if a step above throws, ended_ stays false
    // and the destructor still aborts the multipart upload.
    ended_ = true;
    release();
    return id_;
  }

  void abandon() override {
    if (ended_) return;
    // Set before the clean-up, so that the destructor's call after an explicit abandon() does
    // nothing.
    ended_ = true;
    if (sending_.valid()) {
      try {
        sending_.get();  // the part must not land after the abort
      } catch (const std::exception&) {}
    }
    release();
    if (upload_id_.empty()) return;  // nothing was sent
    try {
      store_.client_.abort_multipart_upload(store_.location_.bucket, key_, upload_id_);
    } catch (const std::exception&) {
      // Left for the collector, which finds it among the uploads in flight.
    }
  }

 private:
  void usable(const char* what) const {
    if (ended_) throw std::logic_error(std::string(what) + " an upload that has ended");
    if (broken_) throw std::logic_error(std::string(what) + " an upload that failed");
  }

  // Runs a step that sends; after a failure the upload can only be abandoned (a part may be lost).
  template <typename Step>
  void guarded(Step step) {
    try {
      step();
    } catch (...) {
      // Keeps commit() from completing an upload that lacks the part whose sending failed.
      broken_ = true;
      throw;
    }
  }

  // Sends the gathered part: the last one at once, any other in the background while the next is
  // gathered (so at most two parts are in memory). Waits for the part sent before.
  void send_part(bool last) {
    const auto& bucket = store_.location_.bucket;
    // get() also empties the future. A background part's failure therefore surfaces one step late,
    // at the next send or at commit.
    if (sending_.valid()) etags_.push_back(sending_.get());  // throws the part's failure
    if (etags_.size() >= static_cast<std::size_t>(kMaxParts))
      throw std::length_error("S3 upload " + bucket + "/" + key_ + ": more than " + std::to_string(kMaxParts) +
                              " parts");
    if (upload_id_.empty()) upload_id_ = store_.client_.create_multipart_upload(bucket, key_);
    // Counted after the pending ETag was taken in; before that, two parts would get the same
    // number and the later would replace the earlier.
    const int number = static_cast<int>(etags_.size() + 1);
    if (last) {
      etags_.push_back(store_.client_.upload_part(bucket, key_, upload_id_, number, buffer_));
      buffer_.clear();
      return;
    }
    // The task owns its bytes and strings and shares only the client with this object. The
    // explicit launch policy matters: the default one may put off the work until get().
    sending_ = std::async(std::launch::async, [client = &store_.client_, bucket, key = key_, upload_id = upload_id_,
                                               number, part = std::move(buffer_)] {
      return client->upload_part(bucket, key, upload_id, number, part);
    });
    // A moved-from string has unspecified contents, so gathering starts again from a new one.
    buffer_ = std::string();
    buffer_.reserve(store_.options_.part_size);
  }

  void release() {
    // Swapping frees the memory, where clear() would keep a part's capacity. upload_id_ is left
    // alone because abandon() needs it afterwards.
    std::string().swap(buffer_);
    etags_.clear();
  }

  // Held by reference, so the store must outlive its uploads.
  const S3Store& store_;
  std::string id_;
  std::string key_;
  std::string buffer_;
  std::string upload_id_;
  std::vector<std::string> etags_;
  std::future<std::string> sending_;  // the ETag of the part being sent
  std::uint64_t taken_ = 0;
  bool ended_ = false;
  bool broken_ = false;
};

S3Store::S3Store(S3Settings settings, S3Location location, S3StoreOptions options)
    : client_(std::move(settings)), location_(std::move(location)), options_(options) {
  // Only a location parse_s3_location() accepts names keys: nothing else reaches a URL's path.
  if (parse_s3_location("s3://" + location_.bucket + "/" + location_.prefix).prefix != location_.prefix)
    throw std::invalid_argument("S3 store: the key prefix must be empty or end in '/'");
  if (options_.part_size < kMinPartSize) throw std::invalid_argument("S3 store: parts must have at least 5 MiB");
  if (options_.list_page_size < 1 || options_.list_page_size > 1000)
    throw std::invalid_argument("S3 store: a listing page holds 1 to 1000 keys");
  // Two instances may both find the bucket missing; create_bucket() accepts that the other one of
  // the same owner was first.
  if (!client_.bucket_exists(location_.bucket)) client_.create_bucket(location_.bucket);
}

std::string S3Store::key_of(const std::string& id) const {
  if (!valid_object_id(id)) throw std::invalid_argument("not a content id");
  return location_.prefix + id;
}

std::unique_ptr<Upload> S3Store::begin_upload() const {
  return std::make_unique<S3Upload>(*this);
}

bool S3Store::read(const std::string& id, const Sink& sink) const {
  if (!valid_object_id(id)) return false;
  return client_.get_object(location_.bucket, key_of(id), std::nullopt, sink);
}

// HTTP ranges include their last byte: first 100 with length 50 asks for bytes 100 to 149. A
// length of 0 has no such range and returns true without asking whether the object exists.
bool S3Store::read_range(const std::string& id, std::uint64_t first, std::uint64_t length, const Sink& sink) const {
  if (!valid_object_id(id)) return false;
  if (length == 0) return true;
  return client_.get_object(location_.bucket, key_of(id), ByteRange{first, first + length - 1}, sink);
}

void S3Store::remove(const std::string& id) const {
  if (valid_object_id(id)) client_.delete_object(location_.bucket, key_of(id));
}

// `size` must be the source's true length, since it chooses the way of copying and sets the ranges
// of the parts.
std::string S3Store::copy(const std::string& id, std::uint64_t size) const {
  const auto& bucket = location_.bucket;
  const auto source = key_of(id);
  const auto copy_id = new_object_id();
  const auto key = key_of(copy_id);
  if (size <= options_.max_copy_size) {
    client_.copy_object(bucket, source, key);
    return copy_id;
  }
  const auto upload_id = client_.create_multipart_upload(bucket, key);
  try {
    std::vector<std::string> etags;
    // With the default options, 5.5 GiB becomes five parts of 1 GiB and a sixth of 0.5 GiB.
    for (std::uint64_t first = 0; first < size; first += options_.copy_part_size) {
      const auto last = std::min(size, first + options_.copy_part_size) - 1;
      etags.push_back(
          client_.upload_part_copy(bucket, key, upload_id, static_cast<int>(etags.size() + 1), source, first, last));
    }
    client_.complete_multipart_upload(bucket, key, upload_id, etags);
  } catch (...) {
    // A failure of the abort is swallowed, so that the caller gets the error that stopped the
    // copy.
    try {
      client_.abort_multipart_upload(bucket, key, upload_id);
    } catch (...) {
      // Left in flight: the collector aborts it after its grace.
    }
    throw;
  }
  return copy_id;
}

void S3Store::list(const std::function<void(const ObjectInfo&)>& each) const {
  std::string token;
  do {
    auto page = client_.list_objects(location_.bucket, location_.prefix, token, options_.list_page_size);
    for (const auto& object : page.objects) {
      auto id = object.key.substr(location_.prefix.size());
      if (valid_object_id(id)) each(ObjectInfo{id, object.size, object.modified});
    }
    token = std::move(page.next_token);
  } while (!token.empty());
}

std::vector<UploadInFlight> S3Store::uploads_in_flight() const {
  std::vector<UploadInFlight> found;
  std::string key_marker, upload_id_marker;
  while (true) {
    auto page = client_.list_multipart_uploads(location_.bucket, location_.prefix, key_marker, upload_id_marker,
                                               options_.list_page_size);
    for (const auto& upload : page.uploads) {
      auto id = upload.key.substr(location_.prefix.size());
      if (valid_object_id(id)) found.push_back(UploadInFlight{id, upload.upload_id, upload.initiated});
    }
    if (!page.truncated) break;
    // One key can have several uploads in progress, so the place to go on from takes both the key
    // and the upload id.
    key_marker = page.next_key_marker;
    upload_id_marker = page.next_upload_id_marker;
  }
  return found;
}

std::optional<UploadProgress> S3Store::progress(const UploadInFlight& upload) const {
  if (upload.handle.empty()) throw std::invalid_argument("S3 store: an upload in flight without its upload id");
  UploadProgress progress{upload.started, 0};
  int marker = 0;
  while (true) {
    auto page = client_.list_parts(location_.bucket, key_of(upload.id), upload.handle, marker,
                                   std::min(options_.list_page_size, 1000));
    // The upload was completed or aborted, perhaps between two pages; the sums so far are dropped.
    if (!page) return std::nullopt;
    for (const auto& part : page->parts) {
      progress.last = std::max(progress.last, part.modified);
      progress.bytes += part.size;
    }
    if (!page->truncated) return progress;
    marker = page->next_part_number_marker;
  }
}

void S3Store::abort_upload(const UploadInFlight& upload) const {
  if (upload.handle.empty()) throw std::invalid_argument("S3 store: an upload in flight without its upload id");
  client_.abort_multipart_upload(location_.bucket, key_of(upload.id), upload.handle);
}

std::optional<std::string> S3Store::presigned_get(const std::string& id, const DownloadAs& as,
                                                  std::chrono::seconds ttl) const {
  QueryParams params;
  if (!as.file_name.empty()) params.emplace_back("response-content-disposition", attachment_disposition(as.file_name));
  if (!as.media_type.empty()) params.emplace_back("response-content-type", as.media_type);
  return client_.presigned_get_url(location_.bucket, key_of(id), params, ttl);
}

std::string attachment_disposition(const std::string& file_name) {
  std::string plain;
  for (unsigned char c : file_name) {
    // Control characters could break the header line, a quote or backslash the quoted string, and
    // some browsers decode percent signs in filename=.
    bool safe = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%';
    plain += safe ? static_cast<char>(c) : '_';
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + uri_encode(file_name);
}

}  // namespace redar::content
