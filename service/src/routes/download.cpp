// GET /api/download/<uid>?expires=<s>&sig=<sig>: the file's bytes, without a session token, while
// the signed link is valid (403 otherwise; 404 once the item is gone). Sent as an attachment with
// the item's name and media type, never sniffed or run as a page. The bytes go out from the file in
// pieces, and a single byte Range is answered with its part (206; 416 outside the file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "auth/links.hpp"
#include "http/http_util.hpp"
#include "service.hpp"
#include "store/content/local.hpp"

namespace redar {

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

    const auto* local = dynamic_cast<const content::LocalStore*>(&service.content);
    int fd = local ? local->open(item->blob) : -1;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("content of " + uid + " cannot be read");
    }
    res.set_header("Content-Disposition", content_disposition(item->name));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
    res.set_header("Cache-Control", "private, no-store");
    // Sent from the file in pieces as the client takes them; a Range request gets its part.
    res.send_file(fd, static_cast<std::uint64_t>(st.st_size), item->mime_type);
  });
}

}  // namespace redar
