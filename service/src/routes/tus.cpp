// Resumable uploads over tus 1.0.0 (core, creation, creation-with-upload, termination, expiration,
// checksum) at /api/redar/uploads. The bytes live in the resumable store, the upload's row in the
// metadata database: its owner, what it becomes, its hold on the quota, its expiry and its lease.
//
// Appends of one upload never interleave: a PATCH first takes the row's lease (one statement, so
// of two instances one gets it), renews it while its body comes and gives it up at the end; the
// store refuses a second append at the same offset as well. The last byte makes the content object
// and then one change records the file and marks the row finished with the file's uid, so an upload
// is recorded once however often its finish runs (a PATCH retried after a lost answer, a HEAD after
// a crash between the two, another instance). A finished upload's row answers with Redar-Item until
// it expires; `gc` removes expired rows and their bytes.
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "http/http_util.hpp"
#include "http/router.hpp"
#include "log/log.hpp"
#include "routes/conditional.hpp"
#include "routes/tus_metadata.hpp"
#include "routes/upload.hpp"
#include "service.hpp"
#include "store/content/resumable.hpp"
#include "store/names.hpp"
#include "text/time_text.hpp"

namespace redar {

namespace {

constexpr const char* kTusVersion = "1.0.0";
constexpr const char* kExtensions = "creation,creation-with-upload,termination,expiration,checksum";
constexpr const char* kAppendType = "application/offset+octet-stream";
constexpr const char* kUploadsPath = "/api/redar/uploads";
constexpr const char* kUploadPath = R"(/api/redar/uploads/([0-9a-f]{32}))";
// A lease outlives its last renewal by this much: long enough for a pause of the body, short enough
// that a client resuming through another instance after its writer died is refused for little time
// (each refusal costs it what it sent of that body before the connection closed). A body paused for
// longer keeps its lease unless another request has taken it meanwhile.
constexpr std::int64_t kLeaseMs = 2000;
constexpr std::int64_t kRenewMs = 500;

std::int64_t expiry_from(const Service& service, std::int64_t now_ms) {
  return now_ms + service.options.upload_expiry * 1000;
}

std::string http_date_ms(std::int64_t ms) {
  return text::http_date(content::Clock::time_point(std::chrono::milliseconds(ms)));
}

// The JSON refusal of a status the service's error kinds do not have (412 of the protocol, 460).
void refuse(http::Response& res, int status, const std::string& message) {
  http::send_json(res, status, nlohmann::json{{"error", message}, {"code", "bad_request"}});
}

bool supported_version(const http::Request& req, http::Response& res) {
  if (req.header("Tus-Resumable") == kTusVersion) return true;
  res.set_header("Tus-Version", kTusVersion);
  refuse(res, 412, "this service speaks tus 1.0.0 (Tus-Resumable: 1.0.0)");
  return false;
}

// The owner's upload, unless it has expired: a gone upload is not found, as another user's is.
UploadRow live_upload(Service& service, std::int64_t user, const std::string& id) {
  auto row = service.store.upload(user, id);
  if (!row || row->expires_ms <= http::now_ms()) throw ServiceError(ErrorKind::NotFound, "no such upload");
  return std::move(*row);
}

bool has_body(const http::Request& req) {
  if (text::iequals(req.header("Transfer-Encoding"), "chunked")) return true;
  const auto length = req.header("Content-Length");
  return !length.empty() && length != "0";
}

bool append_type(const http::Request& req) {
  return text::iequals(clean_media_type(req.header("Content-Type")), kAppendType);
}

std::optional<content::AppendChecksum> checksum_of(const http::Request& req) {
  if (!req.has_header("Upload-Checksum")) return std::nullopt;
  bool known = false;
  auto checksum = tus::parse_checksum(req.header("Upload-Checksum"), known);
  if (!known) throw ServiceError(ErrorKind::BadInput, "Upload-Checksum: the algorithms are sha1 and sha256");
  return checksum;
}

// Makes the upload's file once its last byte is durable, or finds the one it made; returns its uid.
// The caller holds the lease. A file that cannot be made (its folder gone, the replaced file
// changed) ends the upload: its bytes and row go, and the refusal is thrown.
std::string complete(Service& service, const UploadRow& row) {
  const auto made = service.resumable->finish(row.id);
  NewFile file;
  file.name = row.name;
  file.mime_type = row.mime_type;
  file.size = static_cast<std::int64_t>(made.size);
  file.blob = made.object_id;
  file.content_hash = made.sha256;
  const auto now = http::now_ms();
  FinishedUploadRow done;
  auto give_up = [&] {
    service.content.remove(made.object_id);
    service.resumable->abort(row.id);
    service.store.end_upload(row.id);
  };
  try {
    done = service.store.finish_upload(row.owner, row.id, file, expiry_from(service, now), now);
  } catch (const VersionMismatch& e) {
    give_up();
    refuse_version(e);
  } catch (const ServiceError&) {
    give_up();
    throw;
  }
  if (done.fresh && !done.old_blob.empty()) {
    try {
      service.content.remove(done.old_blob);
    } catch (const std::exception& e) {
      log::warn("the old content of a replaced file could not be removed now (left for gc): ", e.what());
    }
  }
  try {
    service.resumable->abort(row.id);  // its staging; the content object stays, named by the file
  } catch (const std::exception& e) {
    log::warn("a finished upload's staging could not be removed now (left for gc): ", e.what());
  }
  return done.item.uid;
}

// Holds an upload's lease from construction to destruction, in the name of this one request
// ("<instance>/<request>"): another request of the same instance is another holder, so a request
// refused while one writes never gives up the writer's lease.
class Lease {
 public:
  Lease(Service& service, std::string id)
      : service_(service), id_(std::move(id)), holder_(service.instance + "/" + random_uid()) {
    const auto now = http::now_ms();
    if (!service_.store.lease_upload(id_, holder_, now + kLeaseMs, now))
      throw ServiceError(ErrorKind::Conflict, "another request is writing this upload");
    renewed_ = now;
  }
  ~Lease() {
    try {
      service_.store.release_upload(id_, holder_);
    } catch (const std::exception& e) {
      log::warn("an upload's lease could not be given up (it runs out by itself): ", e.what());
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  // Renews the lease when `force` or a while has passed; false when another request has taken it.
  bool renew(bool force) {
    const auto now = http::now_ms();
    if (!force && now - renewed_ < kRenewMs) return true;
    if (!service_.store.lease_upload(id_, holder_, now + kLeaseMs, now)) return false;
    renewed_ = now;
    return true;
  }

 private:
  Service& service_;
  std::string id_;
  std::string holder_;
  std::int64_t renewed_ = 0;
};

// A body refused at its head because another request is writing the upload, or because it is not at
// the upload's offset: the client is to ask HEAD and come back, so it is told at once and the
// connection ends without reading the body it is sending, which it would otherwise send for nothing
// (tus clients retry a 409). Retry-After: the lease of a writer that died runs out soon.
void refuse_body(http::Response& res, bool busy) {
  res.close = true;
  res.drop_body = true;
  if (busy) res.set_header("Retry-After", "1");
}

// What every answer about one upload carries.
void describe(http::Response& res, const UploadRow& row, std::uint64_t offset,
              const std::optional<std::string>& item_uid) {
  res.set_header("Upload-Offset", std::to_string(offset));
  res.set_header("Upload-Expires", http_date_ms(row.expires_ms));
  if (item_uid) res.set_header("Redar-Item", *item_uid);
}

// One append's body: into the store, under the lease, then committed; the last byte makes the file.
class AppendReader final : public http::BodyReader {
 public:
  AppendReader(Service& service, UploadRow row, std::unique_ptr<Lease> lease, std::unique_ptr<content::Append> append,
               bool checked, std::optional<std::string> location)
      : service_(service),
        row_(std::move(row)),
        lease_(std::move(lease)),
        append_(std::move(append)),
        checked_(checked),
        location_(std::move(location)) {}

  bool feed(const char* data, std::size_t n) override {
    if (problem_ || failure_) return false;
    try {
      if (!lease_->renew(false)) {
        problem_.emplace(ErrorKind::Conflict, "another request took this upload over: HEAD gives what was kept");
        return false;
      }
      append_->write(data, n);
    } catch (const std::length_error&) {
      problem_.emplace(ErrorKind::BadInput, "the body goes past the upload's length: HEAD gives what was kept");
      return false;
    } catch (...) {
      failure_ = std::current_exception();
      return false;
    }
    return true;
  }

  void finish(bool complete_body, http::Response& res) override {
    if (problem_ && problem_->kind() == ErrorKind::Conflict) refuse_body(res, true);
    http::Router::guarded(res, [&] {
      try {
        answer(complete_body, res);
      } catch (const std::system_error& e) {
        if (e.code().value() == ENOSPC || e.code().value() == EDQUOT)
          throw ServiceError(ErrorKind::NoSpace, "the drive's storage is full: these bytes were not kept");
        throw;
      }
    });
    res.set_header("Tus-Resumable", kTusVersion);
    // Given up before the answer goes out: a client that has the answer finds the upload free.
    append_.reset();
    lease_.reset();
  }

 private:
  void answer(bool complete_body, http::Response& res) {
    if (failure_) std::rethrow_exception(failure_);
    if (problem_) throw *problem_;
    // A body cut short keeps what arrived (a client resumes from there), unless a checksum was to
    // prove it whole.
    if (!complete_body && checked_)
      throw ServiceError(ErrorKind::BadInput, "the body did not arrive whole: nothing of it was kept");
    if (!lease_->renew(true))
      throw ServiceError(ErrorKind::Conflict, "another request took this upload over: HEAD gives what was kept");
    std::uint64_t offset = 0;
    try {
      offset = append_->commit();
    } catch (const content::ChecksumMismatch&) {
      refuse(res, 460, "the body does not match its Upload-Checksum: nothing of it was kept");
      return;
    }
    append_.reset();  // the store's hold on the upload goes with it: the finish takes its own
    const auto now = http::now_ms();
    row_.expires_ms = expiry_from(service_, now);
    service_.store.extend_upload(row_.id, row_.expires_ms);
    std::optional<std::string> item_uid;
    if (offset == static_cast<std::uint64_t>(row_.length)) item_uid = complete(service_, row_);
    describe(res, row_, offset, item_uid);
    res.status = location_ ? 201 : 204;
    if (location_) res.set_header("Location", *location_);
  }

  Service& service_;
  UploadRow row_;
  std::unique_ptr<Lease> lease_;
  std::unique_ptr<content::Append> append_;
  const bool checked_;
  const std::optional<std::string> location_;  // for the POST that created the upload
  std::optional<ServiceError> problem_;
  std::exception_ptr failure_;
};

// The reader of an append at `offset`, or nothing when the request was answered here.
std::unique_ptr<http::BodyReader> begin_append(Service& service, const http::Request& req, http::Response& res,
                                               UploadRow row, std::uint64_t offset,
                                               std::optional<std::string> location) {
  auto checksum = checksum_of(req);
  const auto length = static_cast<std::uint64_t>(row.length);
  const auto declared = req.header("Content-Length");
  if (!declared.empty() && tus::parse_size(declared, "Content-Length") > length - std::min(offset, length))
    throw ServiceError(ErrorKind::BadInput, "the body goes past the upload's length");
  std::unique_ptr<Lease> lease;
  try {
    lease = std::make_unique<Lease>(service, row.id);
  } catch (const ServiceError& e) {
    if (e.kind() == ErrorKind::Conflict) refuse_body(res, true);
    throw;
  }
  std::unique_ptr<content::Append> append;
  try {
    append = service.resumable->append(row.id, offset, std::move(checksum));
  } catch (const content::UploadConflict&) {
    // Another request of this instance at it, or another offset: the store tells them apart.
    const auto info = service.resumable->info(row.id);
    const bool busy = info && info->offset == offset;
    refuse_body(res, busy);
    throw ServiceError(ErrorKind::Conflict,
                       busy ? "another request is writing this upload" : "Upload-Offset is not the upload's offset");
  } catch (const content::UploadNotFound&) {
    throw ServiceError(ErrorKind::NotFound, "no such upload");
  }
  const bool checked = req.has_header("Upload-Checksum");
  return std::make_unique<AppendReader>(service, std::move(row), std::move(lease), std::move(append), checked,
                                        std::move(location));
}

// Runs a tus request's handler: the version checked, refusals answered as JSON, Tus-Resumable on
// every answer.
template <class Work>
std::unique_ptr<http::BodyReader> tus_request(http::Request& req, http::Response& res, Work work) {
  std::unique_ptr<http::BodyReader> reader;
  if (supported_version(req, res)) http::Router::guarded(res, [&] { reader = work(); });
  if (!reader) res.set_header("Tus-Resumable", kTusVersion);
  return reader;
}

std::unique_ptr<http::BodyReader> create(Service& service, http::Request& req, http::Response& res) {
  const auto user = service.user_of(req);
  if (req.has_header("Upload-Defer-Length"))
    throw ServiceError(ErrorKind::BadInput, "an upload needs its Upload-Length at its start");
  if (!req.has_header("Upload-Length")) throw ServiceError(ErrorKind::BadInput, "Upload-Length is missing");
  const auto length = tus::parse_size(req.header("Upload-Length"), "Upload-Length");
  if (length > static_cast<std::uint64_t>(service.options.max_upload))
    throw ServiceError(ErrorKind::TooLarge, "the file is larger than the maximum upload size");
  const bool with_body = has_body(req);
  if (with_body && !append_type(req))
    throw ServiceError(ErrorKind::Unsupported, std::string("an upload's bytes come as ") + kAppendType);
  auto meta = tus::parse_metadata(req.header("Upload-Metadata"));

  UploadRow row;
  row.owner = user;
  row.length = static_cast<std::int64_t>(length);
  row.name = meta["filename"];
  if (row.name.empty()) throw ServiceError(ErrorKind::BadInput, "Upload-Metadata needs a filename");
  if (auto why = names::problem(row.name)) throw ServiceError(ErrorKind::InvalidName, *why);
  if (meta.count("filetype")) row.mime_type = clean_media_type(meta["filetype"]);
  row.held = row.length;
  if (meta.count("replace")) {
    row.replace_uid = meta["replace"];
    if (auto item = service.store.item(user, *row.replace_uid); item && !item->is_folder)
      row.held = std::max<std::int64_t>(0, row.length - item->size);
    if (meta.count("ifMatch")) row.if_match = static_cast<std::int64_t>(tus::parse_size(meta["ifMatch"], "ifMatch"));
  } else {
    if (meta.count("ifMatch")) throw ServiceError(ErrorKind::BadInput, "ifMatch goes with replace");
    if (meta.count("parentId") && !meta["parentId"].empty()) row.parent_uid = meta["parentId"];
    if (row.mime_type.empty()) row.mime_type = clean_media_type("");
  }

  row.id = content::new_object_id();
  const auto now = http::now_ms();
  row.expires_ms = expiry_from(service, now);
  row.object_id = service.resumable->begin(row.id, length).object_id;
  try {
    service.store.begin_upload(row, service.reservations.held(user), now);
  } catch (const VersionMismatch& e) {
    service.resumable->abort(row.id);
    refuse_version(e);
  } catch (...) {
    service.resumable->abort(row.id);
    throw;
  }
  const auto location = service.origin_for(req) + kUploadsPath + "/" + row.id;
  if (with_body) {
    // A first body refused at its head (a bad checksum header, more bytes than the length) leaves
    // no upload behind: the client never learnt its address.
    const auto id = row.id;
    try {
      return begin_append(service, req, res, std::move(row), 0, location);
    } catch (...) {
      service.store.end_upload(id);
      service.resumable->abort(id);
      throw;
    }
  }
  std::optional<std::string> item_uid;
  if (length == 0) {
    Lease lease(service, row.id);
    item_uid = complete(service, row);
  }
  describe(res, row, 0, item_uid);
  res.set_header("Location", location);
  res.status = 201;
  return nullptr;
}

std::unique_ptr<http::BodyReader> append(Service& service, http::Request& req, http::Response& res) {
  const auto user = service.user_of(req);
  auto row = live_upload(service, user, req.matches[1]);
  if (!append_type(req))
    throw ServiceError(ErrorKind::Unsupported, std::string("an upload's bytes come as ") + kAppendType);
  if (!req.has_header("Upload-Offset")) throw ServiceError(ErrorKind::BadInput, "Upload-Offset is missing");
  const auto offset = tus::parse_size(req.header("Upload-Offset"), "Upload-Offset");
  const auto length = static_cast<std::uint64_t>(row.length);
  // At the end, with nothing more to send: the upload's file, made now if a crash came between its
  // last byte and its record.
  if (offset == length && !has_body(req)) {
    if (!row.item_uid) {
      auto info = service.resumable->info(row.id);
      if (!info || info->offset != length)
        throw ServiceError(ErrorKind::Conflict, "Upload-Offset is not the upload's offset");
      Lease lease(service, row.id);
      row.item_uid = complete(service, row);
    }
    describe(res, row, length, row.item_uid);
    res.status = 204;
    return nullptr;
  }
  if (row.item_uid) throw ServiceError(ErrorKind::Conflict, "the upload has received all its bytes");
  return begin_append(service, req, res, std::move(row), offset, std::nullopt);
}

void head(Service& service, http::Request& req, http::Response& res) {
  const auto user = service.user_of(req);
  auto row = live_upload(service, user, req.matches[1]);
  std::uint64_t offset = static_cast<std::uint64_t>(row.length);
  if (!row.item_uid) {
    auto info = service.resumable->info(row.id);
    if (!info) throw ServiceError(ErrorKind::NotFound, "no such upload");
    offset = info->finished ? info->length : info->offset;
    // Every byte is there but the file was not recorded (its writer died in between): record it
    // now, unless another request is at it.
    if (offset == info->length) {
      try {
        Lease lease(service, row.id);
        row.item_uid = complete(service, row);
      } catch (const ServiceError& e) {
        if (e.kind() != ErrorKind::Conflict) throw;
      }
    }
  }
  describe(res, row, offset, row.item_uid);
  res.set_header("Upload-Length", std::to_string(row.length));
  res.set_header("Cache-Control", "no-store");
  res.status = 200;
}

void terminate(Service& service, http::Request& req, http::Response& res) {
  const auto user = service.user_of(req);
  auto row = live_upload(service, user, req.matches[1]);
  if (row.item_uid) {
    service.store.end_upload(row.id);  // the file it made stays
  } else {
    Lease lease(service, row.id);
    // The staging first: a request of this instance whose client went quiet may have let its lease
    // run out while it still holds what it wrote. Then the upload stays whole and the client is
    // told to come back, rather than the row gone and the staging left behind.
    try {
      service.resumable->abort(row.id);
    } catch (const content::UploadConflict&) {
      res.set_header("Retry-After", "1");
      throw ServiceError(ErrorKind::Conflict, "another request is writing this upload");
    }
    service.store.end_upload(row.id);
  }
  res.status = 204;
}

void options(const Service& service, http::Response& res) {
  res.set_header("Tus-Resumable", kTusVersion);
  res.set_header("Tus-Version", kTusVersion);
  res.set_header("Tus-Extension", kExtensions);
  res.set_header("Tus-Max-Size", std::to_string(service.options.max_upload));
  res.set_header("Tus-Checksum-Algorithm", "sha1,sha256");
  res.status = 204;
}

}  // namespace

void install_tus_routes(http::Router& router, Service& service, std::uint64_t upload_limit) {
  using http::Request;
  using http::Response;
  for (const char* path : {kUploadsPath, kUploadPath})
    router.add("OPTIONS", path, 0, [&service](Request&, Response& res) { options(service, res); });
  router.add_stream("POST", kUploadsPath, upload_limit, [&service](Request& req, Response& res) {
    return tus_request(req, res, [&] { return create(service, req, res); });
  });
  router.add_stream("PATCH", kUploadPath, upload_limit, [&service](Request& req, Response& res) {
    return tus_request(req, res, [&] { return append(service, req, res); });
  });
  // HEAD takes the GET route (and a GET answers the same, without a body).
  router.add("GET", kUploadPath, 0, [&service](Request& req, Response& res) {
    tus_request(req, res, [&] {
      head(service, req, res);
      return std::unique_ptr<http::BodyReader>();
    });
  });
  router.add("DELETE", kUploadPath, 0, [&service](Request& req, Response& res) {
    tus_request(req, res, [&] {
      terminate(service, req, res);
      return std::unique_ptr<http::BodyReader>();
    });
  });
}

}  // namespace redar
