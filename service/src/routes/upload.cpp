#include "routes/upload.hpp"

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include "http/form_data.hpp"
#include "http/http_util.hpp"
#include "http/router.hpp"
#include "routes/item_json.hpp"
#include "store/content_hash.hpp"
#include "store/metadata/error.hpp"
#include "store/names.hpp"
#include "store/quota_reservations.hpp"
#include "text/ascii.hpp"

namespace redar {

namespace {
// Upper case is absent because clean_media_type lowers the text before it asks.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}
}  // namespace

std::string clean_media_type(const std::string& content_type) {
  std::string t = content_type.substr(0, content_type.find(';'));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
  for (auto& c : t) c = text::to_lower(c);
  auto slash = t.find('/');
  bool ok = !t.empty() && t.size() <= 127 && slash != std::string::npos && slash > 0 && slash + 1 < t.size();
  for (std::size_t i = 0; ok && i < t.size(); ++i) ok = i == slash || token_char(t[i]);
  return ok ? t : "application/octet-stream";
}

std::string decode_form_filename(const std::string& filename) {
  std::string out;
  for (std::size_t i = 0; i < filename.size(); ++i) {
    // Both characters after the percent sign must exist. Only the codes for a quote, CR and LF are
    // decoded, and other percent signs stay: a%22b%41 becomes a"b%41.
    if (filename[i] == '%' && i + 2 < filename.size()) {
      auto code = filename.substr(i + 1, 2);
      char c = code == "22" ? '"' : (code == "0D" || code == "0d") ? '\r' : (code == "0A" || code == "0a") ? '\n' : 0;
      if (c) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += filename[i];
  }
  return out;
}

namespace {

bool disk_full(int error) {
  // EDQUOT is the operating system's quota on the disk, apart from the drive's own quota that
  // on_data checks through hold.
  return error == ENOSPC || error == EDQUOT;
}

// The error for a failure of the content store or the database while an upload is written or recorded.
[[noreturn]] void rethrow_storage_failure(std::exception_ptr failure) {
  try {
    // Rethrown so that the catch clauses can sort it by type. An exception of another type passes
    // through unchanged.
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    if (disk_full(e.code().value()))
      throw ServiceError(ErrorKind::NoSpace, "the drive's storage is full: the file was not saved");
    throw;
  } catch (const db::Error& e) {
    if (e.full()) throw ServiceError(ErrorKind::NoSpace, "the drive's storage is full: the file was not saved");
    throw;
  }
}

}  // namespace

namespace {

// One multipart upload (field "file", then optionally "parentId") as its bytes arrive.
class UploadReader final : public http::BodyReader {
 public:
  UploadReader(Service& service, std::int64_t user, const http::Request& req, std::string boundary);
  bool feed(const char* data, std::size_t n) override;
  void finish(bool complete, http::Response& res) override;

 private:
  enum class Part { None, File, Parent, Other };
  void refuse(ErrorKind kind, const std::string& message);
  void fail(std::exception_ptr e);
  void on_part(const FormPart& header);
  void on_data(const char* data, std::size_t n);
  Item record(bool complete);

  Service& service;
  const std::int64_t user;
  const std::int64_t max_size;
  QuotaReservations::Hold hold;
  const std::function<Usage()> usage;
  Part part = Part::None;
  std::unique_ptr<content::Upload> upload;
  ContentHasher hash;  // of the bytes written to `upload`
  int files = 0;
  std::string file_name, media_type, parent;
  bool have_parent = false;
  // The first problem met. After a problem of form the rest of the body is read and thrown away,
  // so that the connection stays usable; a file too large for the limits or the quota, or a failed
  // write, stops the reading at once (the connection is closed after the answer).
  std::optional<ServiceError> problem;
  std::exception_ptr failure;
  bool stop = false;
  FormDataReader form;
};

// The body's declared length, at most the largest upload; none for a chunked body.
std::optional<std::int64_t> declared_length(const http::Request& req, std::int64_t max_size) {
  auto length = req.header("Content-Length");
  if (length.empty()) return std::nullopt;
  // Compared as unsigned, so that a huge length is cut to max_size before the cast and cannot turn
  // negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(std::stoull(length), static_cast<std::uint64_t>(max_size)));
}

UploadReader::UploadReader(Service& service_, std::int64_t user_, const http::Request& req, std::string boundary)
    : service(service_),
      user(user_),
      max_size(service_.options.max_upload),
      hold(service_.reservations, user_, declared_length(req, max_size)),
      usage([this] {
        // Open resumable uploads hold room in the database, for every instance.
        auto u = service.store.usage(user);
        u.used += service.store.upload_holds(user, http::now_ms());
        return u;
      }),
      form(
          boundary, [this](const FormPart& header) { on_part(header); },
          [this](const char* data, std::size_t n) { on_data(data, n); }) {
  // The declared length bounds the file (the form's framing included): the upload holds exactly
  // that much at once, when it fits, so that concurrent uploads cannot each take part of the room
  // and all fail. Without it, room is held as the bytes come.
  if (auto declared = declared_length(req, max_size)) hold.cover(*declared, usage);
}

void UploadReader::refuse(ErrorKind kind, const std::string& message) {
  if (!problem) problem.emplace(kind, message);
  if (kind == ErrorKind::TooLarge || kind == ErrorKind::Quota) stop = true;
  upload.reset();
}

void UploadReader::fail(std::exception_ptr e) {
  if (!failure) failure = e;
  stop = true;
  upload.reset();
}

void UploadReader::on_part(const FormPart& header) {
  if (header.name == "file") {
    part = Part::File;
    if (++files > 1) return refuse(ErrorKind::BadInput, "one file per request");
    if (header.filename.empty()) return refuse(ErrorKind::BadInput, "the file field has no file name");
    file_name = decode_form_filename(header.filename);
    media_type = clean_media_type(header.content_type);
    if (!problem && !failure) {
      try {
        upload = service.content.begin_upload();
      } catch (...) {
        fail(std::current_exception());
      }
    }
  } else if (header.name == "parentId") {
    part = Part::Parent;
    if (have_parent) refuse(ErrorKind::BadInput, "parentId given more than once");
    have_parent = true;
  } else {
    part = Part::Other;
    refuse(ErrorKind::BadInput, "unknown form field: only file and parentId are accepted");
  }
}

void UploadReader::on_data(const char* data, std::size_t n) {
  if (part == Part::Parent) {
    if (parent.size() + n > 256) return refuse(ErrorKind::BadInput, "parentId is too long");
    parent.append(data, n);
  } else if (part == Part::File && upload) {
    auto size = static_cast<std::int64_t>(upload->size() + n);
    if (size > max_size) {
      refuse(ErrorKind::TooLarge, "the file is larger than the maximum upload size");
    } else if (!hold.cover(size, usage)) {
      refuse(ErrorKind::Quota, "the file does not fit in the storage quota");
    } else {
      try {
        upload->write(data, n);
        hash.add(data, n);
      } catch (...) {
        fail(std::current_exception());
      }
    }
  }
}

bool UploadReader::feed(const char* data, std::size_t n) {
  form.feed(data, n);
  // False ends the reading; a problem of form leaves stop unset, so the body is still read to its
  // end.
  return !stop;
}

void UploadReader::finish(bool complete, http::Response& res) {
  http::Router::guarded(res, [&] { http::send_json(res, 201, item_json(record(complete))); });
}

Item UploadReader::record(bool complete) {
  complete = complete && !stop && form.finish();
  if (failure) rethrow_storage_failure(failure);
  if (!complete) {
    upload.reset();
    if (problem && (problem->kind() == ErrorKind::TooLarge || problem->kind() == ErrorKind::Quota)) throw *problem;
    throw ServiceError(ErrorKind::BadInput, "the upload body is not complete multipart form data");
  }
  if (problem) throw *problem;
  if (files == 0 || !upload) throw ServiceError(ErrorKind::BadInput, "the form has no file field");
  if (auto why = names::problem(file_name)) throw ServiceError(ErrorKind::InvalidName, *why);

  std::optional<std::string> parent_uid;
  if (!parent.empty()) parent_uid = parent;

  NewFile file;
  file.name = file_name;
  file.mime_type = media_type;
  file.size = static_cast<std::int64_t>(upload->size());
  file.content_hash = hash.finish();
  try {
    file.blob = upload->commit();
  } catch (...) {
    upload.reset();
    rethrow_storage_failure(std::current_exception());
  }
  const std::string blob = file.blob;
  try {
    auto item = service.store.add_file(user, parent_uid, std::move(file), http::now_ms());
    hold.release();
    return item;
  } catch (...) {
    service.content.remove(blob);
    rethrow_storage_failure(std::current_exception());
  }
}

}  // namespace

std::unique_ptr<http::BodyReader> upload_reader(Service& service, std::int64_t user, const http::Request& req) {
  auto boundary = FormDataReader::boundary_of(req.header("Content-Type"));
  // Thrown before a reader exists, so no room is reserved and no upload opened for such a request.
  if (!boundary) throw ServiceError(ErrorKind::BadInput, "the upload is not multipart form data with a boundary");
  return std::make_unique<UploadReader>(service, user, req, *boundary);
}

}  // namespace redar
