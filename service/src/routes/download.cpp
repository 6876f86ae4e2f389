// GET /api/download/<uid>?expires=<s>&sig=<sig>: the file's bytes, without a session token, while
// the signed link is valid (403 otherwise; 404 once the item is gone). Sent as an attachment with
// the item's name and media type, never sniffed or run as a page. The bytes go out in pieces, from
// the file on the local disk or through 1 MiB windows of an object in any other store, and a single
// byte Range is answered with its part (206; 416 outside the file). The ETag names the content (its
// hash, or its content id before the hash is known), so a client resuming with If-Range gets the
// whole new file rather than the rest of another content. The bytes are sent by
// routes/content_answer.cpp.
#include <charconv>

#include "auth/links.hpp"
#include "http/http_util.hpp"
#include "routes/content_answer.hpp"
#include "service.hpp"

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

    res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
    send_content(service, req, res, *item);
  });
}

}  // namespace redar
