// PUT /api/redar/files/<uid>/content: the raw body becomes the file's new content. The bytes stream
// into a new object (hashed as they pass, held in the quota as they come, counting the new size
// less the old); once it is durable, one transaction points the row at it, and the old object is
// removed after. An upload that is cut off or refused leaves the file as it was; a reader sees the
// old content or the new, each whole. 200 with the item.
#include "http/http_util.hpp"
#include "http/router.hpp"
#include "log/log.hpp"
#include "routes/conditional.hpp"
#include "routes/item_json.hpp"
#include "routes/upload.hpp"
#include "service.hpp"
#include "store/content_hash.hpp"
#include "store/quota_reservations.hpp"

namespace redar {

namespace {

std::optional<std::int64_t> declared(const http::Request& req) {
  auto length = req.header("Content-Length");
  if (length.empty()) return std::nullopt;
  return static_cast<std::int64_t>(std::stoull(length));
}

class ContentReader final : public http::BodyReader {
 public:
  ContentReader(Service& service, std::int64_t user, const http::Request& req, const Item& item)
      : service_(service),
        user_(user),
        uid_(item.uid),
        old_size_(item.size),
        expected_(if_match_version(req)),
        media_type_(req.has_header("Content-Type") ? clean_media_type(req.header("Content-Type")) : std::string()),
        hold_(service.reservations, user, declared(req)),
        usage_([this] {
          // The old content's room comes back when the new one is recorded.
          auto u = service_.store.usage(user_);
          u.used -= old_size_;
          // Open resumable uploads hold room in the database, for every instance.
          u.used += service_.store.upload_holds(user_, http::now_ms());
          return u;
        }),
        upload_(service.content.begin_upload()) {
    if (auto length = declared(req)) {
      if (*length > service_.options.max_upload)
        problem_.emplace(ErrorKind::TooLarge, "the file is larger than the maximum upload size");
      else if (!hold_.cover(*length, usage_))
        problem_.emplace(ErrorKind::Quota, "the file does not fit in the storage quota");
    }
  }

  bool feed(const char* data, std::size_t n) override {
    if (problem_ || failure_) return false;
    const auto size = static_cast<std::int64_t>(upload_->size() + n);
    if (size > service_.options.max_upload) {
      problem_.emplace(ErrorKind::TooLarge, "the file is larger than the maximum upload size");
      return false;
    }
    if (!hold_.cover(size, usage_)) {
      problem_.emplace(ErrorKind::Quota, "the file does not fit in the storage quota");
      return false;
    }
    try {
      upload_->write(data, n);
      hash_.add(data, n);
    } catch (...) {
      failure_ = std::current_exception();
      return false;
    }
    return true;
  }

  void finish(bool complete, http::Response& res) override {
    http::Router::guarded(res, [&] { http::send_json(res, 200, item_json(record(complete))); });
  }

 private:
  Item record(bool complete) {
    if (failure_) {
      upload_.reset();
      std::rethrow_exception(failure_);
    }
    if (problem_) {
      upload_.reset();
      throw *problem_;
    }
    if (!complete) {
      upload_.reset();
      throw ServiceError(ErrorKind::BadInput, "the content did not arrive whole: the file is unchanged");
    }
    NewFile file;
    file.mime_type = media_type_;
    file.size = static_cast<std::int64_t>(upload_->size());
    file.content_hash = hash_.finish();
    file.blob = upload_->commit();
    MetadataStore::ReplacedContent done;
    try {
      done = service_.store.replace_content(user_, uid_, file, expected_, http::now_ms());
    } catch (const VersionMismatch& e) {
      service_.content.remove(file.blob);
      refuse_version(e);
    } catch (...) {
      service_.content.remove(file.blob);
      throw;
    }
    try {
      service_.content.remove(done.old_blob);
    } catch (const std::exception& e) {
      log::warn("the old content of a replaced file could not be removed now (left for gc): ", e.what());
    }
    return done.item;
  }

  Service& service_;
  const std::int64_t user_;
  const std::string uid_;
  const std::int64_t old_size_;
  const std::optional<std::int64_t> expected_;
  const std::string media_type_;
  QuotaReservations::Hold hold_;
  const std::function<Usage()> usage_;
  std::unique_ptr<content::Upload> upload_;
  ContentHasher hash_;
  std::optional<ServiceError> problem_;
  std::exception_ptr failure_;
};

}  // namespace

void install_content_route(http::Router& router, Service& service, std::uint64_t upload_limit) {
  router.add_stream("PUT", R"(/api/redar/files/([^/]+)/content)", upload_limit,
                    [&service](http::Request& req, http::Response&) -> std::unique_ptr<http::BodyReader> {
                      auto user = service.user_of(req);
                      auto item = service.store.item(user, req.matches[1]);
                      if (!item) throw ServiceError(ErrorKind::NotFound, "no such item");
                      if (item->is_folder) throw ServiceError(ErrorKind::NotAFile, "a folder has no content");
                      return std::make_unique<ContentReader>(service, user, req, *item);
                    });
}

}  // namespace redar
