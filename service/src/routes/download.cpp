// GET /api/download/<uid>?expires=<s>&sig=<sig>: the file's bytes, without a session token, while
// the signed link is valid (403 otherwise; 404 once the item is gone). Sent as an attachment with
// the item's name and media type, never sniffed or run as a page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <memory>

#include "auth/links.hpp"
#include "http/http_util.hpp"
#include "service.hpp"

namespace redar {

void install_download_route(httplib::Server& server, Service& service) {
  server.Get(R"(/api/download/([^/]+))", [&service](const httplib::Request& req, httplib::Response& res) {
    const std::string uid = req.matches[1];
    auto expires_text = req.get_param_value("expires");
    auto sig = req.get_param_value("sig");
    std::int64_t expires = 0;
    auto [end, ec] = std::from_chars(expires_text.data(), expires_text.data() + expires_text.size(), expires);
    if (ec != std::errc() || end != expires_text.data() + expires_text.size() || sig.empty())
      throw ServiceError(ErrorKind::Forbidden, "not a valid download link");
    auto item = service.store.item_by_uid(uid);
    if (!item || item->is_folder) throw ServiceError(ErrorKind::NotFound, "no such file");
    if (!service.links.valid(uid, item->blob, expires, sig))
      throw ServiceError(ErrorKind::Forbidden, "not a valid download link");
    if (expires < http::now_s()) throw ServiceError(ErrorKind::Forbidden, "the download link has expired");

    int fd = service.content.open(item->blob);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("content of " + uid + " cannot be read");
    }
    res.set_header("Content-Disposition", content_disposition(item->name));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
    res.set_header("Cache-Control", "private, no-store");
    auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
      ::close(fd);
      res.set_content(std::string(), item->mime_type);
      return;
    }
    res.set_content_provider(
        size, item->mime_type,
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buf[64 * 1024];
          while (length > 0) {
            auto want = std::min(length, sizeof buf);
            auto got = ::pread(fd, buf, want, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            if (!sink.write(buf, static_cast<std::size_t>(got))) return false;
            offset += static_cast<std::size_t>(got);
            length -= static_cast<std::size_t>(got);
          }
          return true;
        },
        [fd](bool) { ::close(fd); });
  });
}

}  // namespace redar
