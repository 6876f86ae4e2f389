// GET /api/download/<uid>?expires=<s>&sig=<sig>: the file's bytes, without a session token, while
// the signed link is valid (403 otherwise; 404 once the item is gone). Sent as an attachment with
// the item's name and media type, never sniffed or run as a page. The bytes go out in pieces, from
// the file on the local disk or through 1 MiB windows of an object in any other store, and a single
// byte Range is answered with its part (206; 416 outside the file). The ETag names the content (its
// hash, or its content id before the hash is known), so a client resuming with If-Range gets the
// whole new file rather than the rest of another content.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "auth/links.hpp"
#include "http/http_util.hpp"
#include "service.hpp"
#include "store/content/local.hpp"
#include "store/content/windowed_reader.hpp"

namespace redar {

namespace {

// An object of the content store as an answer's source, read a window at a time.
class ContentSource final : public http::BodySource {
 public:
  ContentSource(const content::Store& store, std::string id, std::uint64_t size)
      : reader_(store, std::move(id), size) {}
  std::size_t read(std::uint64_t offset, char* out, std::size_t size) override {
    return reader_.read(offset, out, size);
  }

 private:
  content::WindowedReader reader_;
};

}  // namespace

void install_download_route(http::Router& router, Service& service) {
  router.add("GET", R"(/api/download/([^/]+))", 0, [&service](const http::Request& req, http::Response& res) {
    const std::string uid = req.matches[1];
    auto expires_text = req.param("expires");
    auto sig = req.param("sig");
    std::int64_t expires = 0;
    auto [end, ec] = std::from_chars(expires_text.data(), expires_text.data() + expires_text.size(), expires);
    if (ec != std::errc() || end != expires_text.data() + expires_text.size() || sig.empty())
      throw ServiceError(ErrorKind::Forbidden, "not a valid download link");
    auto item = service.store.item_by_uid(uid);
    if (!item || item->is_folder) throw ServiceError(ErrorKind::NotFound, "no such file");
    if (!service.links.valid(uid, item->blob, expires, sig))
      throw ServiceError(ErrorKind::Forbidden, "not a valid download link");
    if (expires < http::now_s()) throw ServiceError(ErrorKind::Forbidden, "the download link has expired");

    res.set_header("Content-Disposition", content_disposition(item->name));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
    res.set_header("Cache-Control", "private, no-store");
    res.set_header("ETag", '"' + (item->content_hash.empty() ? item->blob : item->content_hash) + '"');
    // Sent in pieces as the client takes them; a Range request gets its part.
    if (const auto* local = dynamic_cast<const content::LocalStore*>(&service.content)) {
      int fd = local->open(item->blob);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("content of " + uid + " cannot be read");
      }
      res.send_file(fd, static_cast<std::uint64_t>(st.st_size), item->mime_type);
      return;
    }
    // The size is the row's: the object is written once and never changes.
    const auto size = static_cast<std::uint64_t>(item->size);
    auto source = std::make_shared<ContentSource>(service.content, item->blob, size);
    // A whole download fetches its first window now, so that an object the store cannot give is a
    // 500 before any header is sent, as for a local file (the window is the one sent first).
    if (size > 0 && !req.has_header("Range")) {
      char first;
      source->read(0, &first, 1);
    }
    res.send_source(std::move(source), size, item->mime_type);
  });
}

}  // namespace redar
